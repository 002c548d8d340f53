// The executable's papplClientIsAuthorized comes before libpappl's in the
// symbol search; libpappl calls it through its PLT (checked with objdump
// on 1.3.1: every administrative operation's check, web pages included).
// Network clients go on to libpappl's own check, which asks the
// application's authorization callback.
#include "local_admin.h"

#include <cstring>
#include <dlfcn.h>
#include <grp.h>
#include <sys/socket.h>
#include <vector>

#include <pappl/pappl.h>

#include "../admin_auth.h"

namespace {

using IsAuthorized = http_status_t (*)(pappl_client_t *);

IsAuthorized libpappl_is_authorized()
{
    static const IsAuthorized real = reinterpret_cast<IsAuthorized>(dlsym(RTLD_NEXT, "papplClientIsAuthorized"));
    return real;
}

// The system's admin group; (gid_t)-1 for none.
gid_t admin_gid(pappl_system_t *system)
{
    char name[256];
    if (!papplSystemGetAdminGroup(system, name, sizeof name) || !*name || strcmp(name, "none") == 0)
        return static_cast<gid_t>(-1);
    std::vector<char> buffer(16384);
    struct group entry, *found = nullptr;
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return static_cast<gid_t>(-1);
    return found->gr_gid;
}

}  // namespace

extern "C" http_status_t papplClientIsAuthorized(pappl_client_t *client)
{
    if (!client)
        return HTTP_STATUS_BAD_REQUEST;
    http_t *http = papplClientGetHTTP(client);
    http_addr_t *address = httpGetAddress(http);
    if (address && address->addr.sa_family == AF_LOCAL) {
        uid_t uid;
        if (veldapp::socket_peer(httpGetFd(http), uid) &&
            veldapp::user_in_group(uid, admin_gid(papplClientGetSystem(client))))
            return HTTP_STATUS_CONTINUE;
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "A local client that is not an administrator was refused.");
        return HTTP_STATUS_FORBIDDEN;
    }
    IsAuthorized real = libpappl_is_authorized();
    return real ? real(client) : HTTP_STATUS_FORBIDDEN;
}

namespace veldapp {

bool local_admin_guarded()
{
    IsAuthorized real = libpappl_is_authorized();
    return real && real != &papplClientIsAuthorized;
}

}  // namespace veldapp
