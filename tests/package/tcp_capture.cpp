// tcp-capture: the printer at the far end of a socket:// device.  Listens on
// a port of the loopback address that the kernel hands out, prints the port
// number, takes one connection and writes everything sent on it to FILE.
// Exits 0 when the sender closed the connection, 1 on an error, and 2 when
// nobody connected within the given number of seconds.
// usage: tcp-capture FILE SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcp-capture FILE SECONDS\n");
        return 1;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("tcp-capture: listen");
        return 1;
    }
    std::printf("%u\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    pollfd waiting{s, POLLIN, 0};
    int ready = poll(&waiting, 1, std::atoi(argv[2]) * 1000);
    if (ready <= 0)
        return 2;
    int c = accept(s, nullptr, nullptr);
    std::FILE *out = std::fopen(argv[1], "wb");
    if (c < 0 || !out) {
        std::perror("tcp-capture: accept or open");
        return 1;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0)
        if (std::fwrite(buf, 1, (size_t)n, out) != (size_t)n)
            return 1;
    close(c);
    close(s);
    return std::fclose(out) == 0 && n == 0 ? 0 : 1;
}
