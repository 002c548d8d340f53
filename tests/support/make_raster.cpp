// make-raster: writes a CUPS raster of test pages, for the demo, the
// benchmark and trying the filters by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raster_fixture.h"

// Prints how to call the tool.
static int usage()
{
    // Returns 2 so main can hand it back as the exit status of a bad call, apart from 1 for a
    // failed write.
    fprintf(stderr,
            "usage: make-raster OUT [--pages N] [--size WxH] [--dpi X[xY]] [--pattern white|black|text|noise|marks]\n"
            "                   [--duplex] [--tumble] [--copies N] [--media N] [--density N] [--mirror N]\n"
            "                   [--length POINTS] [--compressed|--pwg]\n"
            "OUT '-' writes to standard output.  Default: 1 page, A4 at 600 dpi, text.\n");
    return 2;
}

// Builds every requested page in memory, serializes them into one raster stream, then writes that
// stream in one go.
int main(int argc, char **argv)
{
    // An output name that looks like an option is a mistyped call.
    if (argc < 2 || (argv[1][0] == '-' && argv[1][1] != '\0'))
        return usage();
    // A lone '-' passes the check above, its second character being the terminating zero.
    std::string out = argv[1];
    unsigned pages = 1, w = 4956, h = 7014, xdpi = 600, ydpi = 600, copies = 1, media = 0, density = 2, mirror = 0;
    // For the default 7014 rows at 600 dpi, make_header computes 7014 * 72 / 600 + 0.5 = 842.18,
    // so this default matches the height it sets anyway.
    unsigned length = 842;
    bool duplex = false, tumble = false, size_given = false, length_given = false;
    fixture::Pattern pattern = fixture::Pattern::Text;
    cups_mode_t mode = CUPS_RASTER_WRITE;
    // An option that needs a value but comes last fails its '&& v' test, matches no other branch
    // and ends in usage().
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--pages" && v)
            pages = (unsigned)atoi(argv[++i]);
        else if (a == "--size" && v) {
            if (sscanf(argv[++i], "%ux%u", &w, &h) != 2)
                return usage();
            size_given = true;
        } else if (a == "--dpi" && v) {
            // One number sets both resolutions; a failed parse is a usage error.
            int n = sscanf(argv[++i], "%ux%u", &xdpi, &ydpi);
            if (n == 1)
                ydpi = xdpi;
            else if (n != 2)
                return usage();
        } else if (a == "--pattern" && v) {
            std::string p = argv[++i];
            if (p == "white")
                pattern = fixture::Pattern::White;
            else if (p == "black")
                pattern = fixture::Pattern::Black;
            else if (p == "text")
                pattern = fixture::Pattern::Text;
            else if (p == "noise")
                pattern = fixture::Pattern::Noise;
            else if (p == "marks")
                pattern = fixture::Pattern::Marks;
            else
                return usage();
        } else if (a == "--duplex")
            duplex = true;
        else if (a == "--tumble")
            tumble = true;
        else if (a == "--copies" && v)
            copies = (unsigned)atoi(argv[++i]);
        else if (a == "--media" && v)
            media = (unsigned)atoi(argv[++i]);
        else if (a == "--density" && v)
            density = (unsigned)atoi(argv[++i]);
        else if (a == "--mirror" && v)
            mirror = (unsigned)atoi(argv[++i]);
        else if (a == "--length" && v) {
            length = (unsigned)atoi(argv[++i]);
            length_given = true;
        } else if (a == "--compressed")
            mode = CUPS_RASTER_WRITE_COMPRESSED;
        else if (a == "--pwg")
            mode = CUPS_RASTER_WRITE_PWG;
        else
            return usage();
    }
    // Rescaling after the loop keeps the default size at any resolution, wherever --dpi appears:
    // --dpi 300x1200 gives w = 2478 and h = 14028.
    if (!size_given) {
        w = 4956 * xdpi / 600;
        h = 7014 * ydpi / 600;
    }
    std::vector<fixture::Page> list;
    for (unsigned p = 0; p < pages; p++) {
        // Seeds count from 1, one per page, so noise, text and marks vary from page to page.
        fixture::Page page = fixture::make_page(w, h, pattern, xdpi, ydpi, p + 1);
        page.header.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
        page.header.Tumble = tumble ? CUPS_TRUE : CUPS_FALSE;
        page.header.NumCopies = copies;
        page.header.cupsMediaType = media;
        // --density travels in cupsCompression and --mirror in cupsInteger[0], replacing what
        // make_header set.
        page.header.cupsCompression = density;
        page.header.cupsInteger[0] = mirror;
        // With only --size given, the page keeps the height make_header derived from h and ydpi.
        if (length_given || !size_given)
            page.header.PageSize[1] = length;
        list.push_back(std::move(page));
    }
    // --compressed and --pwg only pick the writer mode; the last one given wins.
    std::vector<uint8_t> bytes = fixture::raster_bytes(list, mode);
    if (out == "-")
        return fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
    if (!fixture::write_file(out, bytes)) {
        perror(out.c_str());
        return 1;
    }
    return 0;
}
