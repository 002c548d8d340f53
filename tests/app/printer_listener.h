// The printer at the far end of a socket: device, on a port that the kernel
// hands out, of the loopback address or another.  It captures what each connection
// sends, or plays a faulty printer: one that takes the first connection and
// never reads from it, or one that closes or resets every connection it
// takes.
#ifndef VELDPRINT_APP_PRINTER_LISTENER_H
#define VELDPRINT_APP_PRINTER_LISTENER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class PrinterListener {
public:
    enum class Behaviour {
        Capture,          // reads every connection to its end
        NeverReadsFirst,  // takes the first connection and never reads it; captures the later ones
        Closes,           // closes each connection as soon as it is taken
        Resets,           // resets each connection as soon as it is taken: the sender's next write fails
    };

    // Listens on the loopback address, or on the IPv4 address given; on the
    // port given (a printer switched on where it was expected), else on one
    // the kernel hands out.
    explicit PrinterListener(Behaviour behaviour, const std::string &address = "127.0.0.1", int port = 0);
    ~PrinterListener();
    PrinterListener(const PrinterListener &) = delete;
    PrinterListener &operator=(const PrinterListener &) = delete;

    // 0 when the listener could not take its port.
    int port() const { return port_; }
    std::string uri() const { return "socket://" + address_ + ":" + std::to_string(port_); }
    // Connections taken so far.
    int connections() const;
    // What connection `n` (from 0) sent, and whether its sender closed it.
    std::vector<uint8_t> received(int n) const;
    bool ended(int n) const;
    // Bytes the sender's end of a connection to us still holds, not yet
    // taken by us (the kernel's send queue, from /proc/net/tcp).
    long unsent_bytes() const;

private:
    struct Connection {
        int fd = -1;
        bool reading = true;
        bool ended = false;
        std::vector<uint8_t> bytes;
    };
    void serve();

    Behaviour behaviour_;
    std::string address_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

}  // namespace apptest

#endif
