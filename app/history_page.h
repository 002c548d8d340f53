// "What the printer got": a printer's web page, for administrators only,
// with each kept job's pages as pictures decoded from the stream the
// device was sent and each page's records in words.
#ifndef VELDPRINT_APP_HISTORY_PAGE_H
#define VELDPRINT_APP_HISTORY_PAGE_H

#include <pappl/pappl.h>

namespace veldapp {

// The page's label, as the printer's web page shows it.
extern const char history_label[];

// Adds the page and its pictures to a printer's web pages and a button for
// it to the printer's page; the signature of PAPPL's printer creation
// callback.  Trims what is kept to what PAPPL still has.
void add_history_pages(pappl_printer_t *printer, void *data);

}  // namespace veldapp

#endif
