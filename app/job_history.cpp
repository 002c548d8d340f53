// The kept streams of a printer: <spool>/oakt-history/p<printer id>/, one
// file job-<id>.oakt per job, readable by the server's user alone, and a
// file "off" while the printer keeps nothing.
#include "job_history.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "server_folders.h"

namespace fs = std::filesystem;

namespace veldapp {

namespace {

// Empty when there is no spool directory, and every caller treats an empty folder as nothing kept;
// each printer gets its own folder by its PAPPL id.
std::string history_folder(pappl_printer_t *printer)
{
    const std::string &spool = spool_directory();
    if (spool.empty())
        return "";
    return spool + "/oakt-history/p" + std::to_string(papplPrinterGetID(printer));
}

std::string off_marker(const std::string &folder)
{
    return folder + "/off";
}

// Makes the folder (and its parent) for the server alone.
bool make_folder(const std::string &folder)
{
    // The parent is the path up to the last slash, <spool>/oakt-history; the spool directory
    // itself must already exist, and an existing folder is accepted without changing its mode.
    std::string parent = folder.substr(0, folder.rfind('/'));
    for (const std::string &dir : {parent, folder})
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return true;
}

// The job id of a kept stream's file name, or 0.
int job_id_of(const fs::path &path)
{
    std::string name = path.filename().string();
    // "job-" and ".oakt" take nine characters, so at least one must lie between them; stoi reads
    // the leading digits, and an id of 0 or below (as for the "off" marker) is rejected by callers
    // checking id > 0.
    if (name.size() <= 9 || name.compare(0, 4, "job-") != 0 || path.extension() != ".oakt")
        return 0;
    try {
        return std::stoi(name.substr(4));
    } catch (...) {
        return 0;
    }
}

// Every kept stream in the folder, newest job first.
std::vector<KeptJob> listed(const std::string &folder)
{
    std::vector<KeptJob> jobs;
    std::error_code ec;
    // With the error code, a missing or unreadable folder gives an empty list rather than an
    // exception; entries whose size cannot be read are skipped.
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        int id = job_id_of(entry.path());
        std::error_code size_ec;
        size_t size = id > 0 ? static_cast<size_t>(entry.file_size(size_ec)) : 0;
        if (id > 0 && !size_ec)
            jobs.push_back({id, entry.path().string(), size});
    }
    // Sorted by job id, highest first, so the bounds in trim_kept_jobs favour the newest jobs.
    std::sort(jobs.begin(), jobs.end(), [](const KeptJob &a, const KeptJob &b) { return a.job_id > b.job_id; });
    return jobs;
}

}  // namespace

std::unique_ptr<JobCopy> JobCopy::start(pappl_job_t *job)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    if (!keeping(printer))
        return nullptr;
    std::string folder = history_folder(printer);
    if (folder.empty() || !make_folder(folder)) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "What the printer is sent cannot be kept: no folder for it.");
        return nullptr;
    }
    // Appended to: a document printed as several renderings (collated
    // copies) sends them all in one job.
    std::string path = folder + "/job-" + std::to_string(papplJobGetID(job)) + ".oakt";
    // O_NOFOLLOW refuses a symbolic link at the path; the mode keeps the file to the server's
    // user.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "What the printer is sent cannot be kept: %s", strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<JobCopy>(new JobCopy(printer, path, fd));
}

JobCopy::JobCopy(pappl_printer_t *printer, std::string path, int fd)
    : printer_(printer), path_(std::move(path)), fd_(fd)
{
    struct stat st;
    // Counting starts at the file's present size, so the KeptBytes bound covers what earlier
    // renderings of the job appended.
    if (fstat(fd_, &st) == 0)
        written_ = static_cast<size_t>(st.st_size);
}

JobCopy::~JobCopy()
{
    // Gathered bytes go out before closing, and only then is the history trimmed, so this copy's
    // final size counts.
    flush();
    if (fd_ >= 0)
        close(fd_);
    trim_kept_jobs(printer_);
}

void JobCopy::drop()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    block_.clear();
    block_.shrink_to_fit();
    // A dropped copy is deleted whole, and with fd_ at -1 every later write and flush does
    // nothing.
    unlink(path_.c_str());
}

void JobCopy::write_out(const char *p, size_t n)
{
    // Short writes continue from where they stopped and EINTR retries; an error or a zero-byte
    // write drops the copy.
    for (size_t left = n; left > 0 && fd_ >= 0;) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            drop();
            return;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
}

veld::Status JobCopy::write(const void *bytes, size_t n, veld::WriteStep)
{
    if (fd_ < 0)
        return veld::Status();
    // The subtraction is clamped so it cannot wrap: with written_ 10 bytes under KeptBytes, a
    // 20-byte record drops the copy.
    if (n > KeptBytes - std::min(written_, KeptBytes)) {
        drop();
        return veld::Status();
    }
    const char *p = static_cast<const char *>(bytes);
    written_ += n;
    // The block is emptied first, so a record too large to gather is written after the bytes
    // before it.
    if (block_.size() + n > CopyBlock)
        flush();
    if (n >= CopyBlock) {
        write_out(p, n);
        return veld::Status();
    }
    try {
        if (block_.capacity() < CopyBlock)
            block_.reserve(CopyBlock);
        block_.insert(block_.end(), p, p + n);
    } catch (const std::bad_alloc &) {
        write_out(p, n);  // unbuffered, then
    }
    return veld::Status();
}

veld::Status JobCopy::flush()
{
    if (fd_ >= 0 && !block_.empty())
        write_out(block_.data(), block_.size());
    block_.clear();
    return veld::Status();
}

std::vector<KeptJob> trim_kept_jobs(pappl_printer_t *printer)
{
    std::string folder = history_folder(printer);
    std::vector<KeptJob> kept;
    if (folder.empty())
        return kept;
    size_t bytes = 0;
    for (KeptJob &job : listed(folder)) {
        bool known = papplPrinterFindJob(printer, job.job_id) != nullptr;
        // Unknown jobs go first; then, newest first, a stream is kept while fewer than KeptJobs
        // are kept and it fits the bytes left, so an older smaller stream may stay after a larger
        // one is deleted.
        if (known && kept.size() < KeptJobs && job.bytes <= KeptBytes - bytes) {
            bytes += job.bytes;
            kept.push_back(std::move(job));
        } else {
            unlink(job.path.c_str());
        }
    }
    return kept;
}

void remove_history(pappl_printer_t *printer)
{
    std::string folder = history_folder(printer);
    std::error_code ec;
    if (!folder.empty())
        fs::remove_all(folder, ec);
}

bool keeping(pappl_printer_t *printer)
{
    std::string folder = history_folder(printer);
    // Keeping is on whenever the marker cannot be found, for any reason.
    return !folder.empty() && access(off_marker(folder).c_str(), F_OK) != 0;
}

bool set_keeping(pappl_printer_t *printer, bool on)
{
    std::string folder = history_folder(printer);
    if (folder.empty() || !make_folder(folder))
        return false;
    std::string marker = off_marker(folder);
    if (on)
        return unlink(marker.c_str()) == 0 || errno == ENOENT;
    // The marker is made before the streams are deleted, so JobCopy::start sees keeping off from
    // then on.
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    for (const KeptJob &job : listed(folder))
        unlink(job.path.c_str());
    return true;
}

}  // namespace veldapp
