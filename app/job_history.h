// What the printer got: a copy of the stream each job sends, kept for the
// printer's last few jobs in the spool folder beside PAPPL's job history
// and removed with it.  A printer can be switched to keep nothing.
#ifndef VELDPRINT_APP_JOB_HISTORY_H
#define VELDPRINT_APP_JOB_HISTORY_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pappl/pappl.h>

#include "sink.h"

namespace veldapp {

// Bounds of one printer's kept streams: the newest jobs that fit both.
const size_t KeptJobs = 5;
const size_t KeptBytes = size_t(64) << 20;

// The copy of one job's stream as it goes to the device, gathered in blocks
// of CopyBlock bytes: the stream comes in records of a few bytes each.  It
// is written out at the end of each document (flush) and of the job.
// Writing never fails the job: a copy that cannot be written, or passes
// KeptBytes, is dropped.
class JobCopy final : public veld::OutputSink {
public:
    // A copy for the job, or null when its printer keeps none.
    static std::unique_ptr<JobCopy> start(pappl_job_t *job);
    // Closes the copy and trims the printer's history to its bounds.
    ~JobCopy() override;
    JobCopy(const JobCopy &) = delete;
    JobCopy &operator=(const JobCopy &) = delete;

    veld::Status write(const void *bytes, size_t n, veld::WriteStep step) override;
    veld::Status flush() override;

    static const size_t CopyBlock = 64 * 1024;

private:
    JobCopy(pappl_printer_t *printer, std::string path, int fd);
    void drop();
    // Writes `n` bytes to the file; drops the copy when it cannot.
    void write_out(const char *bytes, size_t n);

    pappl_printer_t *printer_;
    std::string path_;
    int fd_;
    size_t written_ = 0;       // bytes of the copy, gathered ones included
    std::vector<char> block_;  // bytes not yet written out
};

// One kept stream.
struct KeptJob {
    int job_id = 0;
    std::string path;
    size_t bytes = 0;
};

// Deletes the printer's kept streams of jobs PAPPL no longer has, then
// whatever exceeds the bounds; what is left, newest first.
std::vector<KeptJob> trim_kept_jobs(pappl_printer_t *printer);

// Deletes a printer's kept streams, for the system's event callback when
// the printer is deleted.
void remove_history(pappl_printer_t *printer);

// Whether the printer keeps what it is sent (on unless switched off).
bool keeping(pappl_printer_t *printer);
// Switches keeping on or off; off removes everything kept.  False when
// the setting cannot be saved.
bool set_keeping(pappl_printer_t *printer, bool on);

}  // namespace veldapp

#endif
