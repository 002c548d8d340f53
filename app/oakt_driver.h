// The OAKT printer models and what each offers: the model table, the
// driver list papplMainloop offers, the auto-add answer for an IEEE-1284
// device ID, the driver callback that fills a printer's capabilities, and
// its supplies.  The job callbacks it installs are in oakt_job.h.
#ifndef VELDPRINT_APP_OAKT_DRIVER_H
#define VELDPRINT_APP_OAKT_DRIVER_H

#include <pappl/pappl.h>

#include "job_encoder.h"

namespace veldapp {

// A printer model.
struct Model {
    const char *driver;          // PAPPL driver name (-m)
    const char *make_and_model;  // also the driver's description
    const char *device_id;       // IEEE-1284 device ID the printer reports
    veld::JobRule rule;          // how pages go out
    bool two_sided;              // has a duplex unit
};

// What the printer takes, as a MIME type.
inline constexpr char printer_format[] = "application/vnd.veldprint-oakt";

// Mirror printing, a vendor attribute: mirror-image-supported and -default.
inline constexpr char mirror_attribute[] = "mirror-image";

// The model a printer was created with (the first one for an unknown name).
const Model &model_named(const char *driver);

// The media-type byte of a media-type keyword; plain paper when unknown.
int media_type_code(const char *keyword);

// The printer's saved mirror-image-default: PAPPL 1.3.1 passes vendor
// defaults to no job (num_vendor is 0).
bool saved_mirror_default(pappl_printer_t *printer);

// The drivers papplMainloop offers, one per printer model, and their count.
const pappl_pr_driver_t *oakt_drivers();
int oakt_driver_count();

// Fills a printer's driver data for one of the models; `cbdata` is the
// jobs' shared read-ahead (see oakt_job.h), kept in the data's extension.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbdata);

// Picks a model for a printer found by its IEEE-1284 device ID.
const char *oakt_autoadd_cb(const char *device_info, const char *device_uri,
                            const char *device_id, void *data);

}  // namespace veldapp

#endif
