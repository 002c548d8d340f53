// What each OAKT printer model offers: the driver list papplMainloop
// offers, the auto-add answer for an IEEE-1284 device ID, the driver
// callback that fills a printer's capabilities, and its supplies.  The
// model rows are in oakt_models.h, the job callbacks it installs in
// oakt_job.h.
#ifndef VELDPRINT_APP_OAKT_DRIVER_H
#define VELDPRINT_APP_OAKT_DRIVER_H

#include <pappl/pappl.h>

namespace veldapp {

// Types a document that names no format by its first bytes: the
// printer's own stream (one kept from an earlier job) is typed as it;
// anything else PAPPL does not know stays untyped.
const char *oakt_mime_cb(const unsigned char *header, size_t size, void *data);

// The drivers papplMainloop offers, one per printer model, and their count.
const pappl_pr_driver_t *oakt_drivers();
int oakt_driver_count();

// Fills a printer's driver data for one of the models; `cbdata` is the
// jobs' shared read-ahead (see oakt_job.h), kept in the data's extension.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *device_id,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata);

// Picks a model for a printer found by its IEEE-1284 device ID.
const char *oakt_autoadd_cb(const char *device_info, const char *device_uri, const char *device_id, void *data);

}  // namespace veldapp

#endif
