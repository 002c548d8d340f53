// Running the built filters and reading back what they sent.
#ifndef VELDPRINT_PROCESS_COMMON_H
#define VELDPRINT_PROCESS_COMMON_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "oaktread.h"
#include "process.h"
#include "raster_fixture.h"

namespace testing_filters {

inline std::string bin(const std::string &program)
{
    return std::string(VELDPRINT_BIN_DIR) + "/" + program;
}

inline std::string minimal_ppd()
{
    return std::string(VELDPRINT_TEST_DATA) + "/minimal.ppd";
}

// Options for a normal job: the PPD in the environment, five arguments, the
// raster on standard input.
inline proc::Options job(const std::vector<uint8_t> &raster)
{
    proc::Options o;
    o.args = proc::filter_args();
    // CUPS translates status lines; the tests read the C locale's.
    o.setenv = {{"PPD", minimal_ppd()}, {"LC_ALL", "C"}};
    o.unsetenv = {"VELDPRINT_DEBUG"};
    o.input = raster;
    return o;
}

// Whether the filters run under AddressSanitizer (scripts/check-sanitize
// says so): it reserves terabytes of shadow memory, so no RLIMIT_AS can be
// tested then.
inline bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#endif
    const char *flag = getenv("VELDPRINT_SANITIZED");
    return flag && *flag && std::string(flag) != "0";
}

inline proc::Result run_filter(const std::string &program, const proc::Options &options)
{
    return proc::run(bin(program), options);
}

// The output parsed, checked and every page decoded.
using Output = oakt::Printout;

inline Output read_output(const std::vector<uint8_t> &bytes)
{
    return oakt::read_printout(bytes.data(), bytes.size());
}

// The lines of a stderr capture.
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Lines that start with a prefix.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : lines(text))
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

// The bitmap the printer should get from a page: the page image cut to the
// kept size and, when mirrored, each kept row reversed.
inline oakt::Bitmap expected_bitmap(const fixture::Page &page, unsigned keptW, unsigned keptH, bool mirror)
{
    std::vector<uint8_t> image = fixture::page_image(page);
    size_t rawBpl = ((page.header.cupsWidth + 31) & ~31u) / 8, bpl = keptW / 8;
    oakt::Bitmap b;
    b.width = keptW;
    b.height = keptH;
    b.bits.assign(bpl * keptH, 0);
    for (unsigned y = 0; y < keptH; y++)
        for (size_t i = 0; i < bpl; i++) {
            uint8_t v = image[y * rawBpl + i];
            if (!mirror) {
                b.bits[y * bpl + i] = v;
                continue;
            }
            uint8_t r = 0;
            for (int bit = 0; bit < 8; bit++)
                if (v & (1 << bit))
                    r |= (uint8_t)(0x80 >> bit);
            b.bits[y * bpl + (bpl - 1 - i)] = r;
        }
    return b;
}

inline bool all_white(const oakt::Bitmap &b)
{
    for (uint8_t v : b.bits)
        if (v)
            return false;
    return true;
}

}  // namespace testing_filters

#endif
