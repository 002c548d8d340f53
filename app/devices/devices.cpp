// Which schemes the application uses, and the link from a job to the device
// it prints on.
#include "devices.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "device_data.h"

namespace veldapp {

namespace {

bool has_scheme(const char *uri, const char *scheme)
{
    size_t n = strlen(scheme);
    return uri && strncmp(uri, scheme, n) == 0 && uri[n] == ':';
}

// Devices opened on our schemes carry our data.
bool ours(const char *uri)
{
    return has_scheme(uri, "file") || has_scheme(uri, "socket");
}

// A printer that does not answer is tried again after 1, 2, 4 ... seconds,
// then every LastRetrySeconds; the wait looks at the job every WatchMs.
const int FirstRetrySeconds = 1;
const int LastRetrySeconds = 30;
const int WatchMs = 100;

// Tells the job and the printer why the job waits, then waits `seconds`;
// false as soon as the job may no longer go on.
bool wait_to_retry(pappl_job_t *job, pappl_printer_t *printer, pappl_preason_t reason, const std::string &why,
                   int seconds)
{
    std::string message = format("Waiting for the printer: %s Trying again in %d s.", why.c_str(), seconds);
    // Said once in the log; each later try only for debugging.
    papplLogJob(job, seconds == FirstRetrySeconds ? PAPPL_LOGLEVEL_WARN : PAPPL_LOGLEVEL_DEBUG, "%s", message.c_str());
    papplJobSetMessage(job, "%s", message.c_str());
    papplPrinterSetReasons(printer, reason, PAPPL_PREASON_NONE);
    for (int waited = 0; waited < seconds * 1000; waited += WatchMs) {
        if (!job_may_go_on(job))
            return false;
        usleep(WatchMs * 1000);
    }
    return job_may_go_on(job);
}

}  // namespace

// PAPPL keeps a job that ends unprinted while the server stops for its next
// start.
bool job_may_go_on(pappl_job_t *job)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    return !papplJobIsCanceled(job) && !papplPrinterIsDeleted(printer) &&
           !papplSystemIsShutdown(papplPrinterGetSystem(printer));
}

void add_device_schemes()
{
    add_file_scheme();
    add_socket_scheme();
}

bool ready_device_or_fail_job(pappl_device_t *device, pappl_job_t *job)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    DeviceData *data = device ? device_data(device) : nullptr;
    if (!data || !ours(papplPrinterGetDeviceURI(printer)))
        return true;
    std::string why;
    DeviceData::Readiness readiness = data->start_job(job, why);
    for (int delay = FirstRetrySeconds; readiness == DeviceData::Readiness::NotYet;
         delay = std::min(2 * delay, LastRetrySeconds)) {
        if (!wait_to_retry(job, printer, data->failure_reason(), why, delay))
            return false;
        readiness = data->start_job(job, why);
    }
    if (readiness == DeviceData::Readiness::Ready) {
        if (!why.empty()) {  // it was waited for
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The printer answers now.");
            papplJobSetMessage(job, "The printer answered; printing.");
        }
        papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, data->failure_reason());
        return true;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    papplJobSetMessage(job, "%s", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    papplPrinterSetReasons(printer, data->failure_reason(), PAPPL_PREASON_NONE);
    return false;
}

bool device_uri_allowed(const char *uri, std::string &why, int &error)
{
    return !has_scheme(uri, "file") || file_uri_allowed(uri, why, error);
}

}  // namespace veldapp
