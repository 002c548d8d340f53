// The eight paper sizes the printer models take, written once for the
// tests of the application: each test holds the printers to this table,
// not to the one the application reads.
#ifndef VELDPRINT_TESTS_APP_PAPER_SIZES_H
#define VELDPRINT_TESTS_APP_PAPER_SIZES_H

#include <cstring>

namespace apptest {

// The sizes the printers take: PWG name, size in hundredths of a
// millimetre, the paper code the printer must be sent and the PPD's
// page length in points.
struct Size {
    const char *pwg;
    int width, length;
    int paper;
    unsigned ppd_length;
};

inline const Size sizes[] = {
    {"iso_a4_210x297mm", 21000, 29700, 9, 842},         {"na_letter_8.5x11in", 21590, 27940, 1, 792},
    {"na_executive_7.25x10.5in", 18415, 26670, 7, 756}, {"jis_b5_182x257mm", 18200, 25700, 13, 729},
    {"iso_a5_148x210mm", 14800, 21000, 11, 595},        {"iso_dl_110x220mm", 11000, 22000, 27, 624},
    {"iso_c5_162x229mm", 16200, 22900, 28, 649},        {"na_monarch_3.875x7.5in", 9843, 19050, 37, 540},
};

// The size of that name; A4 for a name not in the table.
inline const Size &size_named(const char *pwg)
{
    for (const Size &s : sizes)
        if (strcmp(s.pwg, pwg) == 0)
            return s;
    return sizes[0];
}

}  // namespace apptest

#endif
