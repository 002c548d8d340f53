// The OAKT printer driver of the printer application: the two printer
// models, their media, types and options, and the raster callbacks that feed
// the shared job encoder.
#ifndef VELDPRINT_APP_OAKT_DRIVER_H
#define VELDPRINT_APP_OAKT_DRIVER_H

#include <pappl/pappl.h>

#include "page_settings.h"

namespace veldapp {

// The drivers papplMainloop offers, one per printer model.
extern pappl_pr_driver_t oakt_drivers[2];
const int oakt_driver_count = 2;

// Fills a printer's driver data for one of the models.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *cbdata);

// The document filters; before the system runs.
void add_system_parts(pappl_system_t *system);

// Picks a model for a printer found by its IEEE-1284 device ID.
const char *oakt_autoadd_cb(const char *device_info, const char *device_uri,
                            const char *device_id, void *data);

// The raster callbacks, also driven by the document filter.
bool oakt_rstartjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool oakt_rstartpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned page);
bool oakt_rwriteline(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                     unsigned y, const unsigned char *line);
bool oakt_rendpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                   unsigned page);
bool oakt_rendjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The page settings a job's options ask for, on top of the page's raster
// header: the same record fields the printer models' PPD options reach.
veld::PageSettings settings_for_page(pappl_job_t *job, const pappl_pr_options_t &options,
                                     const cups_page_header2_t &header);

// The margins, in hundredths of a millimetre, that keep every supported
// size inside the printable area at every resolution.
void printable_margins(int &left_right, int &bottom_top);

}  // namespace veldapp

#endif
