// Administration over the local domain socket.  PAPPL 1.3.1 lets every
// client of its domain socket administer, before any authorization
// callback is asked, and creates the socket for everyone (mode 0777): any
// local user could add, delete and change printers.  The application
// interposes papplClientIsAuthorized, which every administrative request
// of PAPPL calls, and lets a socket client administer only when the
// kernel says its user is root, the server's user or in the admin group.
#ifndef VELDPRINT_APP_PAPPL_GUARDS_LOCAL_ADMIN_H
#define VELDPRINT_APP_PAPPL_GUARDS_LOCAL_ADMIN_H

namespace veldapp {

// True when the interposed papplClientIsAuthorized reaches libpappl's own;
// the server refuses to start otherwise.
bool local_admin_guarded();

}  // namespace veldapp

#endif
