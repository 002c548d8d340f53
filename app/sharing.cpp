// DNS-SD advertising of printers added while the server runs.
#include "sharing.h"

namespace veldapp {

void advertise_new_printer(pappl_printer_t *printer)
{
    // Printers loaded from the saved state are advertised when the server starts.
    if (!papplSystemIsRunning(papplPrinterGetSystem(printer)))
        return;
    // Setting the name a printer already has registers its services.
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof name))
        papplPrinterSetDNSSDName(printer, name);
}

}  // namespace veldapp
