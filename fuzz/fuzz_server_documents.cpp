// Documents a client sends to the printer application's server: the input
// is one document, preceded by one byte choosing its format (bits 0-2),
// the printer (bit 3) and two-sided printing (bit 4).  It goes to the
// server as a Print-Job request from the local socket; PWG and Apple raster
// stream through PAPPL's raster path to the driver, JPEG through PAPPL's
// image filter, PNG through the application's, and PDF and PostScript are
// handed to the application's Ghostscript filter, whose "Ghostscript" here
// gives the document back as its raster (fuzz/server/fuzz_server.cpp).
// The job is waited for before the next input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/fuzz_server.h"

namespace {

const char *const formats[8] = {"image/pwg-raster", "image/urf",
                                "image/jpeg",       "image/png",
                                "application/pdf",  "application/postscript",
                                "image/pwg-raster", "application/octet-stream"};

std::string print_job(uint8_t choice, const std::string &document)
{
    std::string printer = veldfuzz::printer_names[(choice >> 3) & 1];
    std::string uri = "ipp://localhost/ipp/print/" + printer;
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "fuzz");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "fuzz");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, formats[choice & 7]);
    if (choice & 0x10)
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-long-edge");
    std::string ipp = veldfuzz::ipp_bytes(request);
    ippDelete(request);
    return veldfuzz::ipp_post("/ipp/print/" + printer, ipp, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return -1;
    std::string document(reinterpret_cast<const char *>(data) + 1, size - 1);
    veldfuzz::serve(veldfuzz::Peer::Local, print_job(data[0], document));
    veldfuzz::reset();
    return 0;
}
