// Printers shared on the network: advertised with DNS-SD as soon as they
// exist.
#ifndef VELDPRINT_APP_SHARING_H
#define VELDPRINT_APP_SHARING_H

#include <pappl/pappl.h>

namespace veldapp {

// Advertises a printer created while the server runs: PAPPL registers a
// printer's DNS-SD services when the server starts and when the printer's
// DNS-SD name is set, not when the printer is created.  PAPPL itself
// decides where (on loopback only while it listens there).
void advertise_new_printer(pappl_printer_t *printer);

}  // namespace veldapp

#endif
