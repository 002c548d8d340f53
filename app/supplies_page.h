// A printer's supplies page, where its printer-supply-info-uri leads: what
// a printer that sends nothing back can tell about its toner and paper.
#ifndef VELDPRINT_APP_SUPPLIES_PAGE_H
#define VELDPRINT_APP_SUPPLIES_PAGE_H

#include <pappl/pappl.h>

namespace veldapp {

// Adds the page to a printer's web pages and its link to the printer's
// page.
void add_supplies_page(pappl_printer_t *printer);

}  // namespace veldapp

#endif
