// Which schemes the application uses, and the link from a job to the device
// it prints on.
#include "devices.h"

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

}  // namespace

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
    if (data->start_job(job, why)) {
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
