// Job settings: the printer settings of the current page, taken from its
// raster header, and the four filter hooks around the page loop.
#ifndef VELDPRINT_SETTINGS_H
#define VELDPRINT_SETTINGS_H

#include <csignal>
#include <cstring>
#include <cups/ppd.h>
#include <cups/raster.h>

enum emPaperType {
    PLAIN_PAPER = 0,
    THICK_PAPER = 1,
    ENVELOPE_PAPER = 2,
    LABEL_PAPER = 3,
    TRANSPARENCY_PAPER = 4,
    RECYCLED_PAPER = 5,
    BUTTER_PAPER = 6,
    THIN_PAPER = 7,
};

enum emDensityLevel {
    DENSITY_THINNESS_2 = 0,
    DENSITY_THINNESS_1 = 1,
    DENSITY_NORMAL = 2,
    DENSITY_DARKNESS_1 = 3,
    DENSITY_DARKNESS_2 = 4,
};

extern int ResX;
extern int ResY;
extern int PaperCode;
extern int PageWidth;
extern int PageHeight;
extern float MaxPrintWidth;
extern float MaxPrintHeight;
extern int Copies;
extern int SourceCode;
extern int DensityLevel;
extern int MediaCode;
extern int Mirror;
extern unsigned int ColorBits;
extern int Duplex;
extern int ShotFlip;
extern int ImgOffsetLeft;
extern int ImgOffsetTop;
extern unsigned char *ImageBuffer;
extern int Page;
extern volatile sig_atomic_t Canceled;
extern int DebugFile;

// Which program the shared code runs in.  The buffered duplex program sets the
// duplex flags itself before a page's document starts; the streaming one
// takes them in StartPage.  Each program defines this constant.
extern const bool BufferedDuplexDriver;

// A raster header's enum field as the 32-bit value the raster carries: the
// raster may hold any value there, and loading one the enum type does not
// have is undefined, so the bytes are read as a number.
template <typename Field>
int header_value(const Field &field)
{
    static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
    unsigned value;
    memcpy(&value, &field, sizeof value);
    return static_cast<int>(value);
}

// A raster header's yes/no field as 0 or 1: any non-zero value means yes,
// and the printer takes nothing but 0 and 1 in the records it goes into.
template <typename Field>
int header_flag(const Field &field)
{
    return header_value(field) != 0 ? 1 : 0;
}

// Paper code for a page length in points; 256 for lengths the printer lacks.
int paper_code_for_length(unsigned length);

// Print density from the header's cupsCompression field, clamped to 0..4.
int density_level_for(unsigned compression);

void Setup();
void StartPage(ppd_file_t *ppd, const cups_page_header2_t *header);
void EndPage();
void Shutdown();

#endif
