// Who may administer the printer application: root, the server's own
// user, and members of the admin group.  A local client is who its process
// is (its socket's owner); any other client proves who it is with a user
// name and password that PAM checks.
#ifndef VELDPRINT_APP_ADMIN_AUTH_H
#define VELDPRINT_APP_ADMIN_AUTH_H

#include <string>
#include <sys/types.h>

#include <pappl/pappl.h>

namespace veldapp {

// The PAM service passwords are checked with, unless -o auth-service.
extern const char default_pam_service[];

// What the authorization callback needs; lives as long as the system.
struct AuthSettings {
    std::string pam_service;
};

// A user's name and primary group; false when the user database does not
// know the user.
bool user_name(uid_t uid, std::string &name, gid_t &primary);

// True when the user may act for the group: root, the server's own user,
// or a member of the group (its primary group or in the group database).
// No group ((gid_t)-1): root and the server's user only.
bool user_in_group(uid_t uid, gid_t group);

// The user owning the client end of a TCP connection over the loopback
// interface, as the kernel's socket table tells; false for any other
// connection.
bool loopback_peer(int fd, uid_t &uid);

// PAPPL's authorization callback for network clients.  A request that
// needs no group (printing without a print group) passes; a request that
// needs one passes for a loopback client whose user is in the group, or
// for Basic credentials PAM accepts of a user in the group.  `data` is the
// AuthSettings.
http_status_t authorize_network_client(pappl_client_t *client, const char *group, gid_t groupid, void *data);

}  // namespace veldapp

#endif
