// What our devices share: the data each hangs on its PAPPL device.
#ifndef VELDPRINT_APP_DEVICE_DATA_H
#define VELDPRINT_APP_DEVICE_DATA_H

#include <string>

#include <pappl/pappl.h>

#include "../fd.h"
#include "../text_format.h"

namespace veldapp {

class DeviceData {
public:
    virtual ~DeviceData() = default;
    // Whether a device can take a job now, later (the printer is off or
    // unreachable: worth waiting for) or never.
    enum class Readiness { Ready, NotYet, Never };
    // Readies the device for the job; the reason in `why` when it is not
    // ready.  Called on the job's thread, with no PAPPL lock held.
    virtual Readiness start_job(pappl_job_t *job, std::string &why) = 0;
    // The printer's state reason while its jobs cannot print.
    virtual pappl_preason_t failure_reason() const = 0;
};

// Our data of a device opened on one of our schemes.
inline DeviceData *device_data(pappl_device_t *device)
{
    return static_cast<DeviceData *>(papplDeviceGetData(device));
}

// Register the schemes with PAPPL.
void add_file_scheme();
void add_socket_scheme();

// Whether the job may still print: not canceled, its printer not deleted,
// the server not stopping.  A device waiting for its printer stops
// waiting once it is false.
bool job_may_go_on(pappl_job_t *job);

// The file: rule alone, for printer creation.
bool file_uri_allowed(const char *uri, std::string &why, int &error);

}  // namespace veldapp

#endif
