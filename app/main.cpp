// veldprint-printer-app: the OAKT printers as IPP Everywhere printers.  The
// main loop gives the usual sub-commands (server, add, submit, ...); the
// server's system is made in system.cpp, the drivers live in oakt_driver.cpp.
#include <pappl/pappl.h>

#include <string>

#include "devices/devices.h"
#include "oakt_driver.h"
#include "system.h"

// The web interface's footer.  PAPPL 1.3.1 crashes rendering its pages
// without one.
static const char footer_html[] =
    "veldprint printer application for OAKT printers. "
    "<a href=\"https://www.pwg.org/ipp/everywhere.html\">IPP Everywhere</a>";

// A printer is created only on a device the application allows (a file:
// printer writes only into the output folder).  Printers of the saved state
// are loaded before the system runs and keep their device: a refused one
// fails its jobs with the reason instead.
static bool driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri,
                      const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbdata)
{
    std::string why;
    if (papplSystemIsRunning(system) && !veldapp::device_uri_allowed(device_uri, why)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The printer cannot be added: %s", why.c_str());
        return false;
    }
    return veldapp::oakt_driver_cb(system, driver_name, device_uri, device_id, data, attrs, cbdata);
}

int main(int argc, char *argv[])
{
    veldapp::add_device_schemes();
    return papplMainloop(argc, argv, "1.0.0", footer_html, veldapp::oakt_driver_count,
                         veldapp::oakt_drivers, veldapp::oakt_autoadd_cb, driver_cb,
                         nullptr, nullptr, veldapp::make_system, nullptr, nullptr);
}
