// Sharing printers beyond this machine: which listening settings the server
// accepts, and DNS-SD advertising of printers added while it runs.
#ifndef VELDPRINT_APP_SHARING_H
#define VELDPRINT_APP_SHARING_H

#include <string>

#include <pappl/pappl.h>

namespace veldapp {

// True when listen-hostname keeps the server on the loopback addresses:
// none given (the default), "localhost", or a loopback address.
bool listens_on_loopback_only(const char *listen_hostname);

// False, with the reason, when the listening settings cannot work: a server
// reachable from other hosts needs TLS, since PAPPL asks every remote client
// without it to upgrade its connection, for printing too.
bool sharing_settings_work(const char *listen_hostname, pappl_soptions_t options, std::string &why);

// Advertises a printer created while the server runs (PAPPL registers a
// printer's DNS-SD services only at start and when its DNS-SD name is set).
void advertise_new_printer(pappl_printer_t *printer);

}  // namespace veldapp

#endif
