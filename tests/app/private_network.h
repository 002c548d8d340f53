// A network of two hosts for tests of what the printer application
// advertises: the test process moves into a network and mount namespace of
// its own ("here"), with a veth pair whose other end is in a second pair of
// namespaces ("the peer").  Each side has its own system bus (dbus-daemon
// --system over a private /run) and its own avahi-daemon, so mDNS goes over
// the veth pair as between two machines.  Nothing of the machine's /run,
// network or daemons is touched; every daemon is ended by its process id.
// Root only.
#ifndef VELDPRINT_APP_PRIVATE_NETWORK_H
#define VELDPRINT_APP_PRIVATE_NETWORK_H

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cups_env.h"
#include "process.h"

namespace apptest {

// One service as avahi-browse resolves it.
struct Service {
    std::string interface, protocol, name, type, host, address;
    int port = 0;
    std::map<std::string, std::string> txt;
};

class PrivateNetwork {
public:
    // Why the network cannot be made here (not root), for a skip; "" when it
    // can.
    static std::string unavailable();

    // Builds both hosts and starts their daemons; trouble() says what failed.
    explicit PrivateNetwork(const std::string &tag);
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    const std::string &trouble() const { return trouble_; }
    // This host's veth interface and address, and the peer's.
    const std::string &interface() const { return here_if_; }
    const std::string &address() const { return here_addr_; }
    const std::string &peer_address() const { return peer_addr_; }
    // The mDNS host name avahi-daemon gives this host ("NAME.local").
    std::string host_name() const { return host_ + ".local"; }

    // Runs a program on the peer, or here.
    proc::Result on_peer(const std::string &tool, const std::vector<std::string> &args, int timeout_ms = 60000) const;
    proc::Result here(const std::string &tool, const std::vector<std::string> &args, int timeout_ms = 60000) const;

    // The services of a type (e.g. "_ipp._tcp", "_print._sub._ipp._tcp")
    // that avahi-browse finds and resolves on the peer, or here.
    std::vector<Service> browse_on_peer(const std::string &type) const;
    std::vector<Service> browse_here(const std::string &type) const;

    // Publishes a service here with avahi-publish until the network ends;
    // false with the reason when it is not registered.
    bool publish(const std::string &name, const std::string &type, int port, const std::vector<std::string> &txt,
                 std::string &why);

    // Stops this host's avahi-daemon, and starts it again, as a package
    // upgrade does; "" once it is down or up again, else what failed.
    std::string stop_avahi_here();
    std::string start_avahi_here() { return start_avahi(false); }

    // The daemons' logs, for a failure message.
    std::string logs() const;

private:
    std::string build();
    pid_t spawn(const std::vector<std::string> &argv, const std::string &log, bool on_peer);
    std::string start_daemons(bool on_peer);
    std::string start_avahi(bool on_peer);
    std::vector<Service> browse(const std::vector<std::string> &prefix, const std::string &type) const;
    proc::Result run(const std::vector<std::string> &prefix, const std::string &tool,
                     const std::vector<std::string> &args, int timeout_ms) const;
    std::vector<std::string> peer_prefix() const;

    cupsenv::TempDir dir_;
    std::string trouble_;
    std::string here_if_, peer_if_, here_addr_, peer_addr_, host_;
    pid_t peer_holder_ = -1;
    std::vector<pid_t> daemons_;  // ended last first
    pid_t here_avahi_ = -1;
    std::vector<std::string> logs_;
};

}  // namespace apptest

#endif
