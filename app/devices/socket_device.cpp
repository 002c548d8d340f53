// The socket: scheme, socket://HOST[:PORT] (port 9100 by default): the job's
// bytes over one TCP connection, as PAPPL's own scheme sends them, but no
// write waits for ever.  PAPPL 1.3.1's socket write loops on a blocking
// write(): a printer that accepts the connection and never reads keeps the
// job processing after Cancel-Job, and the printer's queue behind it, for
// good (docs/pappl-faults.md).  Here every wait is a poll() of at most
// PollMs: between two, a write gives up when the job it prints was canceled
// (ready_device_or_fail_job), when the printer closed the connection, or
// when it took no byte for StallSeconds.  The job then fails with the reason; the connection
// is dropped, and the next job connects anew.  Checked against PAPPL 1.3.1;
// tests: AppDevices.SocketPrinterThatNeverReads,
// AppDevices.SocketPrinterThatClosesOrRefuses.
//
// Opening connects to nothing: PAPPL opens a job's device while it holds the
// printer's lock, which a Cancel-Job needs.  The job connects when it
// starts (ready_device_or_fail_job) or at its first write, for at most
// ConnectSeconds.
#include "device_data.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veldapp {

namespace {

const int DefaultPort = 9100;
const int PollMs = 250;
const int ConnectSeconds = 30;
const int StallSeconds = 300;
const int ReadMs = 10000;

using Clock = std::chrono::steady_clock;

class SocketDevice final : public DeviceData {
public:
    SocketDevice(pappl_device_t *device, const std::string &host, int port) : device_(device), host_(host), port_(port)
    {
    }

    // Drops what a given-up job left in PAPPL's buffer, watches the job's
    // cancel flag, and makes sure the printer is connected.  A printer that
    // does not answer may be off, asleep or warming up: it is worth waiting
    // for, whatever the reason (refused, unreachable, no answer, host not
    // found yet).
    Readiness start_job(pappl_job_t *job, std::string &why) override
    {
        if (dropped_) {
            discarding_ = true;
            papplDeviceFlush(device_);
            discarding_ = false;
            dropped_ = false;
        }
        job_ = job;
        if (fd_.valid() && peer_closed())  // printers close idle connections
            fd_.reset();
        if (!fd_.valid() && !connect(why))
            return canceled() ? Readiness::Never : Readiness::NotYet;
        return Readiness::Ready;
    }

    pappl_preason_t failure_reason() const override { return PAPPL_PREASON_OFFLINE; }

    // Every byte, or -1 once the job cannot go on; see the file's comment.
    ssize_t write(const void *buffer, size_t bytes)
    {
        if (discarding_)
            return static_cast<ssize_t>(bytes);
        if (dropped_) {
            errno = ECONNABORTED;
            return -1;
        }
        std::string why;
        if (!fd_.valid() && !connect(why)) {
            give_up(why, ECONNREFUSED);
            return -1;
        }
        const char *p = static_cast<const char *>(buffer);
        size_t done = 0;
        Clock::time_point progress = Clock::now();
        while (done < bytes) {
            pollfd wait = {fd_.get(), POLLOUT | POLLRDHUP, 0};
            int ready = poll(&wait, 1, PollMs);
            if (ready < 0 && errno != EINTR) {
                give_up(format("Waiting for the printer at %s:%d failed: %s.", host_.c_str(), port_, strerror(errno)),
                        errno);
                return -1;
            }
            if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLRDHUP))) {
                give_up(format("The printer at %s:%d closed the connection.", host_.c_str(), port_), EPIPE);
                return -1;
            }
            if (ready > 0 && (wait.revents & POLLOUT)) {
                ssize_t n = send(fd_.get(), p + done, bytes - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    progress = Clock::now();
                    continue;
                }
                if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                    give_up(format("The printer at %s:%d closed the connection.", host_.c_str(), port_), EPIPE);
                    return -1;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    int error = errno;
                    give_up(format("The printer at %s:%d did not take the data: %s.", host_.c_str(), port_,
                                   strerror(error)),
                            error);
                    return -1;
                }
            }
            if (canceled()) {
                give_up(format("The job was canceled while the printer at %s:%d was not taking data.", host_.c_str(),
                               port_),
                        ECANCELED);
                return -1;
            }
            if (Clock::now() - progress > std::chrono::seconds(StallSeconds)) {
                give_up(format("The printer at %s:%d took no data for %d seconds.", host_.c_str(), port_, StallSeconds),
                        ETIMEDOUT);
                return -1;
            }
        }
        return static_cast<ssize_t>(bytes);
    }

    // What the printer sends back, waiting at most ReadMs.
    ssize_t read(void *buffer, size_t bytes)
    {
        if (!fd_.valid())
            return -1;
        pollfd wait = {fd_.get(), POLLIN, 0};
        int ready;
        while ((ready = poll(&wait, 1, ReadMs)) < 0 && errno == EINTR) {
        }
        if (ready <= 0 || !(wait.revents & POLLIN))
            return -1;
        ssize_t n;
        while ((n = recv(fd_.get(), buffer, bytes, MSG_DONTWAIT)) < 0 && errno == EINTR) {
        }
        return n;
    }

private:
    bool canceled() const
    {
        pappl_job_t *job = job_;
        return job && papplJobIsCanceled(job);
    }

    // Whether a connection is still worth waiting for: the job may go on
    // (a stopping server keeps it for its next start).
    bool worth_waiting() const
    {
        pappl_job_t *job = job_;
        return !job || job_may_go_on(job);
    }

    // True when the printer has closed its end or the connection failed.
    bool peer_closed() const
    {
        pollfd check = {fd_.get(), POLLRDHUP, 0};
        return poll(&check, 1, 0) > 0 && (check.revents & (POLLERR | POLLHUP | POLLRDHUP));
    }

    // Connects to the first address of the host that answers, within
    // ConnectSeconds, unless the job is canceled, its printer deleted or
    // the server stopped first.
    bool connect(std::string &why)
    {
        addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        std::string port = std::to_string(port_);
        if (int error = getaddrinfo(host_.c_str(), port.c_str(), &hints, &found)) {
            why = format("The printer's host '%s' was not found: %s.", host_.c_str(), gai_strerror(error));
            return false;
        }
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(ConnectSeconds);
        int error = ETIMEDOUT;
        for (addrinfo *a = found; a && !fd_.valid(); a = a->ai_next) {
            Fd fd(socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!fd.valid()) {
                error = errno;
                continue;
            }
            if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                error = errno;
                continue;
            }
            error = ETIMEDOUT;
            while (Clock::now() < deadline && worth_waiting()) {
                pollfd wait = {fd.get(), POLLOUT, 0};
                if (poll(&wait, 1, PollMs) <= 0)
                    continue;
                socklen_t len = sizeof error;
                if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
                if (error == 0)
                    fd_ = std::move(fd);
                break;
            }
            if (!worth_waiting())
                break;
        }
        freeaddrinfo(found);
        if (fd_.valid())
            return true;
        if (canceled())
            why = format("The job was canceled before the printer at %s:%d answered.", host_.c_str(), port_);
        else
            why = format("The printer at %s:%d cannot be reached: %s.", host_.c_str(), port_, strerror(error));
        return false;
    }

    // Ends the connection for this job: the rest of its writes fail at once.
    void give_up(const std::string &why, int error)
    {
        fd_.reset();
        dropped_ = true;
        papplDeviceError(device_, "%s", why.c_str());
        if (pappl_job_t *job = job_)
            papplJobSetMessage(job, "%s", why.c_str());
        errno = error;
    }

    pappl_device_t *device_;
    std::string host_;
    int port_;
    Fd fd_;
    std::atomic<pappl_job_t *> job_{nullptr};
    bool dropped_ = false;     // a job was given up: its buffered bytes go nowhere
    bool discarding_ = false;  // those bytes are being dropped now
};

SocketDevice *socket_device(pappl_device_t *device)
{
    return static_cast<SocketDevice *>(device_data(device));
}

bool socket_open(pappl_device_t *device, const char *uri, const char *)
{
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        !host[0]) {
        papplDeviceError(device, "Bad device URI '%s': socket://HOST[:PORT] is expected.", uri);
        return false;
    }
    SocketDevice *data = new (std::nothrow) SocketDevice(device, host, port > 0 ? port : DefaultPort);
    if (!data) {
        papplDeviceError(device, "Not enough memory to open '%s'.", uri);
        return false;
    }
    papplDeviceSetData(device, static_cast<DeviceData *>(data));
    return true;
}

void socket_close(pappl_device_t *device)
{
    delete socket_device(device);
    papplDeviceSetData(device, nullptr);
}

ssize_t socket_write(pappl_device_t *device, const void *buffer, size_t bytes)
{
    SocketDevice *data = socket_device(device);
    return data ? data->write(buffer, bytes) : -1;
}

ssize_t socket_read(pappl_device_t *device, void *buffer, size_t bytes)
{
    SocketDevice *data = socket_device(device);
    return data ? data->read(buffer, bytes) : -1;
}

}  // namespace

void add_socket_scheme()
{
    papplDeviceAddScheme("socket", PAPPL_DEVTYPE_SOCKET, nullptr, socket_open, socket_close, socket_read, socket_write,
                         nullptr, nullptr);
}

}  // namespace veldapp
