// Writes over papplDeviceWrite, which buffers and reports a failed write of
// its buffer as -1; a write counts only when every byte was taken.
#include "device_sink.h"

#include <cerrno>

namespace veldapp {

DeviceSink::DeviceSink(pappl_device_t *device) : device_(device)
{
    pappl_devmetrics_t metrics;
    papplDeviceGetMetrics(device, &metrics);
    device_bytes_at_start_ = metrics.write_bytes;
}

// Hands the bytes to the device; PAPPL retries short writes itself.
veld::Status DeviceSink::write(const void *bytes, size_t n, veld::WriteStep step)
{
    if (n == 0)
        return veld::Status();
    ssize_t taken = papplDeviceWrite(device_, bytes, n);
    if (taken < 0 || static_cast<size_t>(taken) != n)
        return veld::Status::write_failed(step, taken < 0 ? 0 : static_cast<size_t>(taken), n, errno);
    written_ += n;
    if (copy_)
        copy_->write(bytes, n, step);
    return veld::Status();
}

// Ends a document: PAPPL's buffer goes to the printer now.  papplDeviceFlush
// reports nothing, but the device counts the bytes it took: a job's bytes
// all count once flushed, or the printer refused some.
veld::Status DeviceSink::flush()
{
    if (copy_)
        copy_->flush();
    papplDeviceFlush(device_);
    pappl_devmetrics_t metrics;
    papplDeviceGetMetrics(device_, &metrics);
    size_t taken = metrics.write_bytes - device_bytes_at_start_;
    if (taken < written_)
        return veld::Status::write_failed(veld::FlushStep, taken, written_, EIO);
    return veld::Status();
}

}  // namespace veldapp
