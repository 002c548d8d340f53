// DNS-SD printers without a running avahi-daemon.  PAPPL 1.3.1 then aborts
// on an avahi assertion as soon as it browses for printers: when a user
// opens the add-printer page, or runs the devices sub-command.
#ifndef VELDPRINT_APP_PAPPL_GUARDS_DNSSD_H
#define VELDPRINT_APP_PAPPL_GUARDS_DNSSD_H

namespace veldapp {

// When DNS-SD is unavailable, registers a dnssd: device scheme that finds
// no printers and opens none; call before PAPPL's own schemes are added
// (add_device_schemes does).
void guard_dnssd();

}  // namespace veldapp

#endif
