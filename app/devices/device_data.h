// What our devices share: the data each hangs on its PAPPL device.
#ifndef VELDPRINT_APP_DEVICE_DATA_H
#define VELDPRINT_APP_DEVICE_DATA_H

#include <string>

#include <pappl/pappl.h>

namespace veldapp {

class DeviceData {
public:
    virtual ~DeviceData() = default;
    // Readies the device for the job; false with the reason when the job
    // cannot print on it.  Called on the job's thread, with no PAPPL lock
    // held.
    virtual bool start_job(pappl_job_t *job, std::string &why) = 0;
    // The printer's state reason while its jobs cannot print.
    virtual pappl_preason_t failure_reason() const = 0;
};

// Our data of a device opened on one of our schemes.
inline DeviceData *device_data(pappl_device_t *device)
{
    return static_cast<DeviceData *>(papplDeviceGetData(device));
}

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A message made with printf's rules.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Register the schemes with PAPPL.
void add_file_scheme();
void add_socket_scheme();

// The file: rule alone, for printer creation.
bool file_uri_allowed(const char *uri, std::string &why, int &error);

}  // namespace veldapp

#endif
