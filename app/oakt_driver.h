// The OAKT printer driver of the printer application: the printer models,
// their media, types and options, and the raster callbacks that feed the
// shared job encoder.  Anything that prints on a printer's behalf reaches
// the callbacks through the printer's driver data.
#ifndef VELDPRINT_APP_OAKT_DRIVER_H
#define VELDPRINT_APP_OAKT_DRIVER_H

#include <pappl/pappl.h>

namespace veldapp {

// The drivers papplMainloop offers, one per printer model, and their count.
const pappl_pr_driver_t *oakt_drivers();
int oakt_driver_count();

// Fills a printer's driver data for one of the models.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbdata);

// Picks a model for a printer found by its IEEE-1284 device ID.
const char *oakt_autoadd_cb(const char *device_info, const char *device_uri,
                            const char *device_id, void *data);

// The document filters and web pages; before the system runs.
void add_system_parts(pappl_system_t *system);

}  // namespace veldapp

#endif
