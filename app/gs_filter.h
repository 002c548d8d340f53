// PDF and PostScript documents: Ghostscript renders them to 1-bit raster
// with its own halftoning, as CUPS' filter chain does for the printer
// models, and the pages go through the driver's raster callbacks.
#ifndef VELDPRINT_APP_GS_FILTER_H
#define VELDPRINT_APP_GS_FILTER_H

#include <string>
#include <vector>

#include <pappl/pappl.h>

namespace veldapp {

// Adds the PDF and PostScript filters to the system.
void add_document_filters(pappl_system_t *system, const char *printer_format);

// The Ghostscript command line for one rendering of a document.
std::vector<std::string> ghostscript_args(const pappl_pr_options_t &options, const std::string &document);

}  // namespace veldapp

#endif
