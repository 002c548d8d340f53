// The printer end of the OAKT stream in the printer application: the bytes
// go to the PAPPL device the job prints on (USB, a socket, a file).
#ifndef VELDPRINT_APP_DEVICE_SINK_H
#define VELDPRINT_APP_DEVICE_SINK_H

#include <cstddef>

#include <pappl/pappl.h>

#include "sink.h"

namespace veldapp {

class DeviceSink final : public veld::OutputSink {
public:
    explicit DeviceSink(pappl_device_t *device);
    veld::Status write(const void *bytes, size_t n, veld::WriteStep step) override;
    veld::Status flush() override;
    // Bytes the device has taken so far.
    size_t written() const { return written_; }
    // Also hands every byte the device took to `copy` (null for none);
    // the copy's failures are its own.
    void copy_to(veld::OutputSink *copy) { copy_ = copy; }

private:
    pappl_device_t *device_;
    veld::OutputSink *copy_ = nullptr;
    size_t written_ = 0;
    size_t device_bytes_at_start_ = 0;  // what the device had taken before this job
};

}  // namespace veldapp

#endif
