// The OAKT driver's raster callbacks, from the job's start to its end: they
// feed the shared job encoder, whose stream goes to the printer's device
// through DeviceSink.  Every route a document takes ends here: PAPPL's own
// raster and JPEG jobs, the raster page loop, and the PNG filter.  A job in
// the printer's own format skips them: oakt_printfile sends it as it is.
#ifndef VELDPRINT_APP_OAKT_JOB_H
#define VELDPRINT_APP_OAKT_JOB_H

#include <cstddef>
#include <cstdint>

#include <pappl/pappl.h>

#include "job_history.h"
#include "page_encoder.h"

namespace veldapp {

// The raster rows that all the jobs printing at once may read ahead of
// their encoders, beyond the bands each job's encoding threads need: a
// veld::ReadAheadBudget of this size, made once for the server, is every
// printer's driver extension.  About one A4 page at 600 dpi: one job alone
// has Ghostscript render a page ahead; more jobs at once than cores keep
// the cores busy without it, and take none.
size_t shared_read_ahead();

bool oakt_rstartjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool oakt_rstartpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool oakt_rwriteline(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
                     const unsigned char *line);
bool oakt_rendpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool oakt_rendjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The largest stream of the printer's own format a job may send, the
// largest the printer's history keeps: it is read and checked whole, in
// memory, before a byte of it goes out.
inline constexpr uint64_t MaxStreamBytes = KeptBytes;

// Sends a job in the printer's own format as it is, when it is well-formed.
bool oakt_printfile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

}  // namespace veldapp

#endif
