// PAPPL advertises printer-supply-info-uri for every printer but serves the
// page only for drivers that report supply levels, and draws an unknown
// level as a bar of negative width.  The stream goes one way: the printer
// tells nothing of its toner, paper or faults, and the page says so.
#include "supplies_page.h"

namespace veldapp {

namespace {

const char supplies_label[] = "Supplies";

bool supplies_page(pappl_client_t *client, void *data)
{
    auto *printer = static_cast<pappl_printer_t *>(data);
    papplClientHTMLPrinterHeader(client, printer, supplies_label, 0, nullptr, nullptr);
    papplClientHTMLPrintf(client,
                          "<div class=\"row\"><div class=\"col-12\">\n"
                          "<table class=\"supplies\"><tr><th>Black toner</th><td>level unknown</td></tr>\n"
                          "<tr><th>Paper</th><td>unknown</td></tr>\n"
                          "<tr><th>Pages sent to the printer</th><td id=\"impressions\">%d</td></tr></table>\n"
                          "<p>This printer takes pages and answers nothing: it tells no toner level, no paper "
                          "count and no fault such as a jam or an open cover, so none can be shown here, and a "
                          "job counts as printed once the printer has taken all of it. The count above is what "
                          "this server has sent; the printer's own panel and lights show what it knows.</p>\n"
                          "<p>When pages come out faint or streaked, the toner is running low.</p>\n"
                          "</div></div>\n",
                          papplPrinterGetImpressionsCompleted(printer));
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

void add_supplies_page(pappl_printer_t *printer)
{
    char path[1024];
    papplPrinterGetPath(printer, "supplies", path, sizeof path);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", supplies_page, printer);
    papplPrinterAddLink(printer, supplies_label, path, PAPPL_LOPTIONS_STATUS);
}

}  // namespace veldapp
