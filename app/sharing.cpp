// Where the server is reachable decides what it may advertise and whether
// other hosts can print at all.
#include "sharing.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace veldapp {

bool listens_on_loopback_only(const char *listen_hostname)
{
    if (!listen_hostname || !*listen_hostname || strcmp(listen_hostname, "localhost") == 0)
        return true;
    std::string host = listen_hostname;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool sharing_settings_work(const char *listen_hostname, pappl_soptions_t options, std::string &why)
{
    if (!(options & PAPPL_SOPTIONS_NO_TLS) || listens_on_loopback_only(listen_hostname))
        return true;
    why = std::string("listen-hostname=") + listen_hostname +
          " shares the printers with other hosts, which needs TLS: without it PAPPL answers every "
          "job from another host with \"426 Upgrade Required\", which the client cannot satisfy. "
          "Drop server-options=no-tls, or listen on the loopback addresses only.";
    return false;
}

void advertise_new_printer(pappl_printer_t *printer)
{
    // Printers loaded from the saved state are advertised when the server starts.
    if (!papplSystemIsRunning(papplPrinterGetSystem(printer)))
        return;
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof name))
        papplPrinterSetDNSSDName(printer, name);
}

}  // namespace veldapp
