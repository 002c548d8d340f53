// The replacement scheme keeps PAPPL away from avahi's client calls; the
// other schemes are untouched (app/devices/devices.cpp registers them).
#include "dnssd.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <pappl/pappl.h>

namespace veldapp {

namespace {

const char avahi_socket[] = "/run/avahi-daemon/socket";

// No DNS-SD printers can be found.
bool list_none(pappl_device_cb_t, void *, pappl_deverror_cb_t, void *)
{
    return false;
}

// Nor opened: the user learns why.
bool open_none(pappl_device_t *device, const char *, const char *)
{
    papplDeviceError(device, "DNS-SD is not available: avahi-daemon was not running when the "
                             "printer application started.");
    return false;
}

void close_none(pappl_device_t *) {}

ssize_t read_none(pappl_device_t *, void *, size_t)
{
    return -1;
}

ssize_t write_none(pappl_device_t *, const void *, size_t)
{
    return -1;
}

pappl_preason_t status_none(pappl_device_t *)
{
    return PAPPL_PREASON_OFFLINE;
}

// True when avahi-daemon takes connections on its socket.
bool dnssd_available()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", avahi_socket);
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return up;
}

}  // namespace

void guard_dnssd()
{
    if (dnssd_available())
        return;
    papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, list_none, open_none, close_none, read_none,
                         write_none, status_none, nullptr);
}

}  // namespace veldapp
