// Safe unless told otherwise: the server listens on the loopback addresses
// only, and administration needs root or the admin group.
#include "system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "admin_auth.h"
#include "filters/document_filters.h"
#include "history_page.h"
#include "job_history.h"
#include "oakt_driver.h"
#include "oakt_models.h"
#include "server_folders.h"
#include "sharing.h"
#include "supplies_page.h"
#include "usb_printers.h"

namespace veldapp {

namespace {

const char app_name[] = "veldprint-printer-app";

// The group whose members administer, unless -o admin-group says another
// ("none": root alone).
const char default_admin_group[] = "lpadmin";

const char *option(const char *name, int num_options, cups_option_t *options)
{
    return cupsGetOption(name, num_options, options);
}

void complain(const std::string &message)
{
    fprintf(stderr, "%s: %s\n", app_name, message.c_str());
}

pappl_loglevel_t log_level(const char *value)
{
    static const struct {
        const char *name;
        pappl_loglevel_t level;
    } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                  {"error", PAPPL_LOGLEVEL_ERROR},
                  {"warn", PAPPL_LOGLEVEL_WARN},
                  {"info", PAPPL_LOGLEVEL_INFO},
                  {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto &l : levels)
        if (value && strcmp(value, l.name) == 0)
            return l.level;
    return PAPPL_LOGLEVEL_WARN;
}

// The words of a comma-separated option value.
std::vector<std::string> comma_list(const char *value)
{
    std::vector<std::string> words;
    std::string list = value ? value : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The comma-separated server-options words, on top of the multi-queue web
// server.  Unknown words are skipped, as PAPPL's own server does.
pappl_soptions_t server_options(const char *value)
{
    static const struct {
        const char *word;
        pappl_soptions_t flag;
        bool set;
    } words[] = {
        {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, true},
        {"no-multi-queue", PAPPL_SOPTIONS_MULTI_QUEUE, false},
        {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, true},
        {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER, true},
        {"no-web-interface", PAPPL_SOPTIONS_WEB_INTERFACE, false},
        {"web-log", PAPPL_SOPTIONS_WEB_LOG, true},
        {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, true},
        {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, true},
        {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, true},
        {"no-tls", PAPPL_SOPTIONS_NO_TLS, true},
    };
    unsigned flags = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
    for (const std::string &word : comma_list(value)) {
        if (word == "none")
            flags = PAPPL_SOPTIONS_NONE;
        for (const auto &w : words)
            if (word == w.word)
                flags = w.set ? (flags | w.flag) : (flags & ~static_cast<unsigned>(w.flag));
    }
    return static_cast<pappl_soptions_t>(flags);
}

// The machine's fully qualified name as the resolver gives it, "" when it
// gives none.  Asked once, at start: the Host check must not wait on DNS.
std::string fully_qualified_host_name()
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        return "";
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_flags = AI_CANONNAME;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return "";
    std::string name = found && found->ai_canonname ? found->ai_canonname : "";
    freeaddrinfo(found);
    return name;
}

// The names clients may reach the server by besides those PAPPL knows (IP
// addresses, localhost, the host name and its .local name, the listen
// names): the fully qualified name and the administrator's host-aliases.
// Any other Host is refused, so that no web page rebound to this machine's
// address reads it.
void add_host_aliases(pappl_system_t *system, const char *aliases)
{
    std::string fqdn = fully_qualified_host_name();
    if (!fqdn.empty())
        papplSystemAddHostAlias(system, fqdn.c_str());
    for (const std::string &name : comma_list(aliases))
        if (!name.empty())
            papplSystemAddHostAlias(system, name.c_str());
}

// The spool folder PAPPL's own server picks when none is given.
std::string default_spool_directory()
{
    if (getuid() == 0)
        return std::string("/var/spool/") + app_name;
    if (const char *home = getenv("HOME"); home && *home) {
        std::string config = std::string(home) + "/.config";
        mkdir(config.c_str(), 0700);
        return config + "/" + app_name + ".d";
    }
    return std::string(papplGetTempDir()) + "/" + app_name + std::to_string(getuid()) + ".d";
}

// Makes the folder file: printers write into, readable by the server's
// user and group only, when missing; its real path, or "" with a reason.
std::string output_directory(const std::string &dir, std::string &why)
{
    if (dir.empty() || dir[0] != '/') {
        why = "the output directory \"" + dir + "\" is not an absolute path";
        return "";
    }
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        why = "cannot make the output directory \"" + dir + "\": " + strerror(errno);
        return "";
    }
    char real[PATH_MAX];
    struct stat info;
    if (!realpath(dir.c_str(), real) || stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "the output directory \"" + dir + "\" is not a folder";
        return "";
    }
    return real;
}

// Listens on the loopback addresses unless listen-hostname names other
// ones ("*": every address).
bool add_network_listeners(pappl_system_t *system, const char *hostname)
{
    if (hostname && strcmp(hostname, "*") == 0)
        return papplSystemAddListeners(system, nullptr);
    if (hostname && *hostname)
        return papplSystemAddListeners(system, hostname);
    if (!papplSystemAddListeners(system, "127.0.0.1"))
        return false;
    // A machine without IPv6 has no ::1; 127.0.0.1 is enough there.
    papplSystemAddListeners(system, "[::1]");
    return true;
}

// Who may administer: kept for the life of the process, as the system is.
AuthSettings &auth_settings()
{
    static AuthSettings settings;
    return settings;
}

bool admin_group_known(const char *group)
{
    if (strcmp(group, "none") == 0)
        return true;
    char buffer[8192];
    struct group entry, *found = nullptr;
    return getgrnam_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found;
}

// The system's one event callback: a deleted printer's kept streams go
// with it, as PAPPL removes its jobs' documents.  PAPPL sends the event
// before it frees the printer; a printer deleted while it prints is
// deleted once its job has ended.
void system_event(pappl_system_t *, pappl_printer_t *printer, pappl_job_t *, pappl_event_t event, void *)
{
    if ((event & PAPPL_EVENT_PRINTER_DELETED) && printer)
        remove_history(printer);
}

// A printer's own web pages: "What the printer got" and the supplies.
void add_printer_pages(pappl_printer_t *printer, void *data)
{
    add_history_pages(printer, data);
    add_supplies_page(printer);
}

// Each printer created: its own pages ("What the printer got", the
// supplies), and its DNS-SD services when the server already runs.  PAPPL
// calls it for the printers of the saved state too, which it loads after
// the system callback returns.
void printer_created(pappl_printer_t *printer, void *data)
{
    add_printer_pages(printer, data);
    advertise_new_printer(printer);
}

// The document filters, the printers' own pages and the printer drivers,
// before the system runs.  No strings file labels our own keywords: with
// one PAPPL 1.3.1 lists its language twice in
// printer-strings-languages-supported, which breaks Get-Printer-Attributes
// for every client (docs/printer-app.md).
void add_system_parts(pappl_system_t *system, void *read_ahead)
{
    add_document_filters(system, printer_format);
    papplSystemSetMIMECallback(system, oakt_mime_cb, nullptr);
    papplSystemSetEventCallback(system, system_event, nullptr);
    // PAPPL only reads the driver list; its parameter lacks the const.
    papplSystemSetPrinterDrivers(system, oakt_driver_count(), const_cast<pappl_pr_driver_t *>(oakt_drivers()),
                                 oakt_autoadd_cb, printer_created, oakt_driver_cb, read_ahead);
}

}  // namespace

const char app_version[] = "1.0.0";

const char footer_html[] = "veldprint printer application for OAKT printers. "
                           "<a href=\"https://www.pwg.org/ipp/everywhere.html\">IPP Everywhere</a>";

pappl_system_t *make_system(int num_options, cups_option_t *options, void *read_ahead)
{
    const char *value = option("server-port", num_options, options);
    int port = 0;
    if (value) {
        char *end = nullptr;
        errno = 0;
        long n = strtol(value, &end, 10);
        if (errno || *end || n < 0 || n > 65535) {
            complain(std::string("bad server-port value \"") + value + "\".");
            return nullptr;
        }
        port = static_cast<int>(n);
    }

    const char *admin_group = option("admin-group", num_options, options);
    if (!admin_group || !*admin_group)
        admin_group = default_admin_group;
    if (!admin_group_known(admin_group)) {
        complain(std::string("the admin group \"") + admin_group +
                 "\" does not exist: create it (addgroup --system lpadmin) or name another with "
                 "-o admin-group=GROUP.");
        return nullptr;
    }

    const char *spool = option("spool-directory", num_options, options);
    std::string spool_dir = spool && *spool ? spool : default_spool_directory();
    const char *output = option("output-directory", num_options, options);
    std::string why;
    std::string output_dir = output_directory(output ? output : spool_dir + "/output", why);
    if (output_dir.empty()) {
        // The spool folder is made by PAPPL; its output folder may come first.
        if (!output && mkdir(spool_dir.c_str(), 0700) == 0)
            output_dir = output_directory(spool_dir + "/output", why);
        if (output_dir.empty()) {
            complain(why + ".");
            return nullptr;
        }
    }
    set_server_folders(spool_dir, output_dir);

    // An empty log-file (the service's LOG_FILE left blank) is the journal's
    // standard error, not a file without a name.
    const char *log_file = option("log-file", num_options, options);
    if (log_file && !*log_file)
        log_file = "-";
    const char *service = option("auth-service", num_options, options);
    auth_settings().pam_service = service && *service ? service : default_pam_service;
    // PAPPL checks no password itself (the callback below does), but a
    // system with a PAM service shows the Security page's admin and print
    // groups in place of a web password the callback never asks for.
    pappl_system_t *system = papplSystemCreate(server_options(option("server-options", num_options, options)), app_name,
                                               port, "_print,_universal", spool_dir.c_str(), log_file,
                                               log_level(option("log-level", num_options, options)),
                                               auth_settings().pam_service.c_str(), false);
    if (!system)
        return nullptr;
    papplSystemSetAdminGroup(system, admin_group);
    papplSystemSetAuthCallback(system, "Basic", authorize_network_client, &auth_settings());
    if (const char *host = option("server-hostname", num_options, options))
        papplSystemSetHostName(system, host);
    add_host_aliases(system, option("host-aliases", num_options, options));

    // Under systemd the local socket goes in the service's runtime folder,
    // where clients find it through the link /run/veldprint-printer-app.sock.
    if (const char *runtime = getenv("RUNTIME_DIRECTORY"); runtime && *runtime == '/') {
        std::string dir(runtime, strcspn(runtime, ":"));
        papplSystemAddListeners(system, (dir + "/" + app_name + ".sock").c_str());
    }
    if (!option("private-server", num_options, options)) {
        const char *hostname = option("listen-hostname", num_options, options);
        if (!add_network_listeners(system, hostname)) {
            complain(std::string("cannot listen on \"") + (hostname && *hostname ? hostname : "127.0.0.1") + "\".");
            papplSystemDelete(system);
            return nullptr;
        }
    }
    papplLog(system, PAPPL_LOGLEVEL_INFO, "File printers write into \"%s\".", output_dir.c_str());

    add_system_parts(system, read_ahead);
    if (!option("private-server", num_options, options))
        add_usb_printers_at_start(system);
    return system;
}

}  // namespace veldapp
