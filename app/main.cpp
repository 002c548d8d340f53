// veldprint-printer-app: the OAKT printers as IPP Everywhere printers.  The
// main loop gives the usual sub-commands (server, add, submit, ...); the
// server's system is made in system.cpp, the printer models live in
// oakt_driver.cpp.  Where a job goes from here: app/README.md.
#include <pappl/pappl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "devices/devices.h"
#include "oakt_driver.h"
#include "oakt_job.h"
#include "system.h"

int main(int argc, char *argv[])
{
    veldapp::add_device_schemes();
    // What the jobs printing at once may read ahead of their encoders, while
    // they are no more than the cores: it lives as long as the server, and
    // its printers are handed it.
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    veld::ReadAheadBudget read_ahead(veldapp::shared_read_ahead(), cores);
    // papplMainloop only reads the driver list; its parameter lacks the const.
    return papplMainloop(argc, argv, veldapp::app_version, veldapp::footer_html, veldapp::oakt_driver_count(),
                         const_cast<pappl_pr_driver_t *>(veldapp::oakt_drivers()), veldapp::oakt_autoadd_cb,
                         veldapp::oakt_driver_cb, nullptr, nullptr, veldapp::make_system, nullptr, &read_ahead);
}
