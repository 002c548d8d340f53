// Who may act on a printer and on its jobs.
//
// Faults (PAPPL 1.3.1), in _papplPrinterIsAuthorized, the check of every
// printer and job operation that PAPPL does not count as administration:
// - Enable-Printer and Disable-Printer ask no more than printing does: any
//   client that may print can make the printer refuse every job.
// - Cancel-Current-Job asks no owner: any client that may print cancels
//   the job printing, whoever sent it.
// - A client of the local socket passes every check before any callback is
//   asked, and its jobs belong to whatever requesting-user-name it sends:
//   any local user cancels, holds or releases anyone's job.
//
// The guard replaces _papplPrinterIsAuthorized, which libpappl calls
// through its GOT.  Enable-Printer and Disable-Printer need an
// administrator, as PAPPL's other printer settings do.  Cancel-Current-Job
// needs the owner of the printing job or an administrator.  A client of the
// local socket is the user its process runs as: its jobs carry that user's
// name, and another user's job needs an administrator.  Network clients
// keep PAPPL's check, which asks the application's authorization callback.
// Test: the Cases/Security.Row rows on disabling printers and canceling
// jobs (tests/app/security_test.cpp).
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/socket.h>

#include "../admin_auth.h"
#include "pappl_guards.h"

namespace {

using IsAuthorized = bool (*)(pappl_client_t *);

IsAuthorized libpappl_check()
{
    static const IsAuthorized real = reinterpret_cast<IsAuthorized>(dlsym(RTLD_NEXT, "_papplPrinterIsAuthorized"));
    return real;
}

// The owner of the job the printer is printing; "" when it prints none.
std::string printing_job_owner(pappl_printer_t *printer)
{
    std::string owner;
    papplPrinterIterateActiveJobs(
        printer,
        [](pappl_job_t *job, void *data) {
            if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) {
                const char *name = papplJobGetUsername(job);
                *static_cast<std::string *>(data) = name ? name : "";
            }
        },
        &owner, 1, 0);
    return owner;
}

bool refuse(pappl_client_t *client, http_status_t status)
{
    papplClientRespond(client, status, nullptr, nullptr, 0, 0);
    return false;
}

}  // namespace

extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client)
{
    http_t *http = papplClientGetHTTP(client);
    http_addr_t *address = httpGetAddress(http);
    bool local = address && address->addr.sa_family == AF_LOCAL;
    if (local) {
        uid_t uid;
        if (!veldapp::socket_peer(httpGetFd(http), uid))
            return refuse(client, HTTP_STATUS_FORBIDDEN);
        // A user the user database does not know still prints, by number.
        std::string name;
        gid_t primary;
        if (!veldapp::user_name(uid, name, primary))
            name = std::to_string(uid);
        papplClientSetUsername(client, name.c_str());
    } else {
        IsAuthorized real = libpappl_check();
        if (!real || !real(client))
            return real ? false : refuse(client, HTTP_STATUS_FORBIDDEN);
    }

    ipp_op_t operation = ippGetOperation(papplClientGetRequest(client));
    const char *user = papplClientGetUsername(client);
    bool administration = operation == IPP_OP_ENABLE_PRINTER || operation == IPP_OP_DISABLE_PRINTER;
    if (operation == IPP_OP_CANCEL_CURRENT_JOB) {
        std::string owner = printing_job_owner(papplClientGetPrinter(client));
        administration = !user || owner != user;
    } else if (local) {
        // PAPPL's check has already asked this of network clients.
        pappl_job_t *job = papplClientGetJob(client);
        const char *owner = job ? papplJobGetUsername(job) : nullptr;
        administration = administration || (owner && strcmp(owner, user ? user : "") != 0);
    }
    if (!administration)
        return true;
    // The local socket's administrators are root, the server's user and the
    // admin group (local_admin.cpp); network clients are asked through the
    // authorization callback.
    http_status_t status = papplClientIsAuthorized(client);
    return status == HTTP_STATUS_CONTINUE || refuse(client, status);
}

namespace veldapp {

bool printer_access_ready(std::string &why)
{
    if (!libpappl_check() ||
        dlsym(RTLD_DEFAULT, "_papplPrinterIsAuthorized") != reinterpret_cast<void *>(&_papplPrinterIsAuthorized)) {
        why = "_papplPrinterIsAuthorized of libpappl cannot be guarded";
        return false;
    }
    return true;
}

}  // namespace veldapp
