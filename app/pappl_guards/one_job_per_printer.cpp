// One job at a time per printer, whatever PAPPL's scheduler does.
//
// Fault (PAPPL 1.3.1, and the same code in later sources): the job check
// (_papplPrinterCheckJobs) starts a job's thread without claiming the
// printer, and the job stays pending until that thread reaches start_job.
// A check in that window (the next Print-Job or Send-Document, Release-Job,
// Resume-Printer) starts a second thread, for the same job or another, and a
// job canceled in the window still runs.  start_job reuses the printer's
// open device, so two jobs write into one device and the first to finish
// closes and frees it under the other: SIGSEGV in papplDeviceWrite or
// papplDeviceFlush, heap corruption, or two jobs' documents interleaved on a
// socket.
//
// Fault (PAPPL 1.3.1): a raster document sent while the printer prints
// another job is refused as busy, and that refusal takes the printer's lock
// and then the system's, while Get-Printer-Attributes and the state saving
// take the system's and then the printer's: the server hangs for good.
//
// Fault (PAPPL 1.3.1): a raster document streams from the client's
// connection on the client's thread; a client that stops sending keeps the
// printer busy, and Cancel-Job cannot end the job, because the read never
// returns.
//
// The guard: libpappl calls its job thread entry (_papplJobProcess) and the
// upload of a document (_papplJobCopyDocumentData) through its GOT, so the
// definitions below, exported by the executable, come first.
//   - A job thread takes its printer's slot before PAPPL's own entry runs,
//     and runs the job only if it is still pending, not canceled and has a
//     spooled document; other threads leave (a duplicate, a job canceled in
//     the window, a raster job that streams on its client's thread).
//   - A streamed raster document waits for the printer's slot instead of
//     being refused as busy; while it prints, a watcher shuts the client's
//     connection down once the job is canceled and the client has sent
//     nothing for two seconds, so the read returns.
//   - Cancel-Job on a job a thread has taken but PAPPL's code has not yet
//     moved to processing waits until it has: canceling a pending job frees
//     its document and files it as ended, under the thread about to print it.
// Tests: AppStress.* (tests/app/stress_test.cpp), AppTrouble.* (one job at a
// time, stalled and vanished raster clients); the conformance test runs the
// suites five times.
#include "pappl_guards.h"

#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using JobProcess = void *(*)(pappl_job_t *);
using CopyDocumentData = void (*)(pappl_client_t *, pappl_job_t *);
using CheckJobs = void (*)(pappl_printer_t *);
using JobCancel = void (*)(pappl_job_t *);

struct RealEntries {
    JobProcess job_process = nullptr;
    CopyDocumentData copy_document_data = nullptr;
    CheckJobs check_jobs = nullptr;
    JobCancel job_cancel = nullptr;
};

// libpappl's own definitions, looked up once.
const RealEntries &real()
{
    static const RealEntries entries = [] {
        RealEntries e;
        e.job_process = reinterpret_cast<JobProcess>(dlsym(RTLD_NEXT, "_papplJobProcess"));
        e.copy_document_data = reinterpret_cast<CopyDocumentData>(dlsym(RTLD_NEXT, "_papplJobCopyDocumentData"));
        e.check_jobs = reinterpret_cast<CheckJobs>(dlsym(RTLD_NEXT, "_papplPrinterCheckJobs"));
        e.job_cancel = reinterpret_cast<JobCancel>(dlsym(RTLD_NEXT, "papplJobCancel"));
        return e;
    }();
    return entries;
}

// The slot a printer's jobs take in turn.  Slots live as long as the
// process: printers are few, and a slot outliving its printer costs a mutex.
class Slots {
public:
    std::mutex &of(pappl_printer_t *printer)
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::unique_ptr<std::mutex> &slot = slots_[printer];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        return *slot;
    }

private:
    std::mutex lock_;
    std::map<pappl_printer_t *, std::unique_ptr<std::mutex>> slots_;
};

Slots &slots()
{
    static Slots all;
    return all;
}

// Jobs a thread has taken to print, from then until PAPPL's code returns.
class StartingJobs {
public:
    void add(pappl_job_t *job)
    {
        std::lock_guard<std::mutex> lock(lock_);
        jobs_.insert(job);
    }
    void remove(pappl_job_t *job)
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            jobs_.erase(job);
        }
        changed_.notify_all();
    }
    // Waits while the job is taken and PAPPL has not moved it on from held
    // or pending: its next step, start_job, takes no time worth counting.
    void wait_until_started(pappl_job_t *job)
    {
        std::unique_lock<std::mutex> lock(lock_);
        while (jobs_.count(job)) {
            ipp_jstate_t state = papplJobGetState(job);
            if (state != IPP_JSTATE_PENDING && state != IPP_JSTATE_HELD)
                return;
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<pappl_job_t *> jobs_;
};

StartingJobs &starting()
{
    static StartingJobs jobs;
    return jobs;
}

// Marks a job taken for as long as PAPPL's code for it runs.
class Taken {
public:
    explicit Taken(pappl_job_t *job) : job_(job) { starting().add(job); }
    ~Taken() { starting().remove(job_); }
    Taken(const Taken &) = delete;
    Taken &operator=(const Taken &) = delete;

private:
    pappl_job_t *job_;
};

bool is_streamed_raster(pappl_job_t *job)
{
    const char *format = papplJobGetFormat(job);
    return format && (strcmp(format, "image/pwg-raster") == 0 || strcmp(format, "image/urf") == 0);
}

bool has_ended(pappl_job_t *job)
{
    return papplJobGetState(job) >= IPP_JSTATE_STOPPED || papplJobIsCanceled(job);
}

// Milliseconds since the client's connection last brought data.
unsigned idle_ms(http_t *http)
{
    tcp_info info;
    socklen_t len = sizeof info;
    if (getsockopt(httpGetFd(http), IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return 0;
    return info.tcpi_last_data_recv;
}

// Shuts a client's connection down once its job is canceled and the client
// has stopped sending, so that a read waiting on it returns.  A client that
// still sends is left alone: PAPPL reads and drops the rest of its document
// and answers it, where a cut connection would make it send the job again.
class CancelWatch {
public:
    CancelWatch(pappl_job_t *job, pappl_client_t *client) : thread_([this, job, client] { watch(job, client); }) {}
    ~CancelWatch()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    static constexpr unsigned StalledMs = 2000;

    void watch(pappl_job_t *job, pappl_client_t *client)
    {
        http_t *http = papplClientGetHTTP(client);
        std::unique_lock<std::mutex> lock(lock_);
        // Silence counts from the cancel on: before it, a printer that took
        // nothing may have kept PAPPL from reading the client at all.
        std::chrono::steady_clock::time_point canceled_at{};
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            if (!papplJobIsCanceled(job))
                continue;
            auto now = std::chrono::steady_clock::now();
            if (canceled_at == std::chrono::steady_clock::time_point{})
                canceled_at = now;
            if (now - canceled_at >= std::chrono::milliseconds(StalledMs) && idle_ms(http) >= StalledMs) {
                papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                            "Canceled while its client sends nothing: closing the connection.");
                httpShutdown(http);
                return;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Reads and drops what the client still sends of a document we will not print.
void drop_document_data(pappl_client_t *client)
{
    http_t *http = papplClientGetHTTP(client);
    char buffer[8192];
    while (httpGetState(http) == HTTP_STATE_POST_RECV && httpRead2(http, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

extern "C" void *_papplJobProcess(pappl_job_t *job)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    bool ended;
    {
        std::lock_guard<std::mutex> slot(slots().of(printer));
        ended = has_ended(job);
        if (!ended && papplJobGetState(job) == IPP_JSTATE_PENDING && papplJobGetFilename(job)) {
            Taken taken(job);
            veldapp::JobThreadScope scope;
            return real().job_process(job);
        }
    }
    // Not ours to run.  A job that ended in the window may have been the one
    // the check picked: look again for the next one.
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "A second thread for the job leaves: it is %s.",
                ended ? "over" : "running or streams from its client");
    if (ended)
        real().check_jobs(printer);
    return nullptr;
}

extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job)
{
    if (!is_streamed_raster(job)) {
        real().copy_document_data(client, job);
        return;
    }
    std::lock_guard<std::mutex> slot(slots().of(papplJobGetPrinter(job)));
    Taken taken(job);
    if (has_ended(job)) {
        drop_document_data(client);
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "The job was canceled before it printed.");
        return;
    }
    veldapp::JobThreadScope scope;
    CancelWatch watch(job, client);
    real().copy_document_data(client, job);
}

extern "C" void papplJobCancel(pappl_job_t *job)
{
    if (job)
        starting().wait_until_started(job);
    real().job_cancel(job);
}

namespace veldapp {

bool one_job_per_printer_ready(std::string &why)
{
    const RealEntries &r = real();
    if (!r.job_process || !r.copy_document_data || !r.check_jobs || !r.job_cancel) {
        why = "libpappl lacks _papplJobProcess, _papplJobCopyDocumentData, _papplPrinterCheckJobs or papplJobCancel";
        return false;
    }
    // libpappl must reach the definitions above, not its own.
    if (dlsym(RTLD_DEFAULT, "_papplJobProcess") != reinterpret_cast<void *>(&_papplJobProcess) ||
        dlsym(RTLD_DEFAULT, "_papplJobCopyDocumentData") != reinterpret_cast<void *>(&_papplJobCopyDocumentData) ||
        dlsym(RTLD_DEFAULT, "papplJobCancel") != reinterpret_cast<void *>(&papplJobCancel)) {
        why = "the job entries of libpappl cannot be guarded (the executable does not export them)";
        return false;
    }
    return true;
}

}  // namespace veldapp
