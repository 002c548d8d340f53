// The listener's thread polls the listening socket and the connections it
// reads, a tenth of a second at a time, until the listener goes.
#include "printer_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace apptest {

// Binds to the given address and port and starts the serving thread; on any failure it returns
// early, so port_ is not set and no thread runs, and the destructor then has nothing to join.
PrinterListener::PrinterListener(Behaviour behaviour, const std::string &address, int port)
    : behaviour_(behaviour), address_(address)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window: a printer that does not read fills it soon.
    int window = 4096;
    // Set on the listening socket before listen, so each accepted connection takes the same small
    // buffer.
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    int reuse = 1;  // a port given may still hold connections refused a moment ago
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    // Read back from getsockname, so a port of 0 reports the one the kernel chose.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

PrinterListener::~PrinterListener()
{
    // The thread checks this flag once per pass, so the join waits at most about one poll timeout.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join, so the thread never reads from a descriptor closed under it.
    for (Connection &c : connections_)
        if (c.fd >= 0)
            close(c.fd);
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

void PrinterListener::serve()
{
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        // Slot 0 is always the listening socket; slot k for k of 1 or more maps to
        // connections_[which[k - 1]].
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
        std::vector<size_t> which;
        {
            // The lock is held only while building the list, not across poll, so the accessors are
            // not kept waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < connections_.size(); i++)
                if (connections_[i].reading && !connections_[i].ended) {
                    fds.push_back({connections_[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
        }
        // A timeout or a poll error simply loops round to check stop_ again.
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        // The indices in which stay valid because connections_ only grows, and only in this
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 1; k < fds.size(); k++) {
            // Hang-ups and errors are read too, so read returns 0 or -1 and the connection is
            // marked ended and polled no more.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection &c = connections_[which[k - 1]];
            ssize_t n = read(c.fd, buffer.data(), buffer.size());
            if (n > 0)
                c.bytes.insert(c.bytes.end(), buffer.begin(), buffer.begin() + n);
            else
                c.ended = true;
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Connection c;
            c.fd = fd;
            // Refused connections are still counted, with fd -1 and ended set; under Resets a zero
            // linger makes close send a reset rather than an orderly close.
            if (behaviour_ == Behaviour::Closes || behaviour_ == Behaviour::Resets) {
                if (behaviour_ == Behaviour::Resets) {
                    linger reset{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                close(fd);
                c.fd = -1;
                c.ended = true;
            } else if (behaviour_ == Behaviour::NeverReadsFirst && connections_.empty()) {
                c.reading = false;
            }
            connections_.push_back(std::move(c));
        }
    }
}

int PrinterListener::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(connections_.size());
}

std::vector<uint8_t> PrinterListener::received(int n) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return n < static_cast<int>(connections_.size()) ? connections_[static_cast<size_t>(n)].bytes
                                                     : std::vector<uint8_t>();
}

bool PrinterListener::ended(int n) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return n < static_cast<int>(connections_.size()) && connections_[static_cast<size_t>(n)].ended;
}

// Sums the send queues of established IPv4 sockets (state 01) whose remote port is this
// listener's, which are the sending ends of its connections.
long PrinterListener::unsent_bytes() const
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    long unsent = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        size_t colon = remote.find(':');
        if (colon == std::string::npos || state != "01" || std::stoi(remote.substr(colon + 1), nullptr, 16) != port_)
            continue;
        // The queues field is tx:rx in hex; "00001000:00000000" adds 4096.
        unsent += std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
    }
    return unsent;
}

}  // namespace apptest
