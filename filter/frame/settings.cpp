// Job settings and the filter hooks.
#include "settings.h"

#include <cstdlib>

#include "debug.h"
#include "frame.h"

int ResX = 600;
int ResY = 600;
int PaperCode = 9;
int PageWidth = 4956;
int PageHeight = 7014;
float MaxPrintWidth = 8.26f;
float MaxPrintHeight = 11.69f;
int Copies = 1;
int SourceCode = 7;
int DensityLevel = DENSITY_NORMAL;
int MediaCode = PLAIN_PAPER;
int Mirror = 0;
unsigned int ColorBits = 0;
int Duplex = 0;
int ShotFlip = 0;
int ImgOffsetLeft = 0;
int ImgOffsetTop = 0;
unsigned char *ImageBuffer = nullptr;
int Page = 0;
volatile sig_atomic_t Canceled = 0;
int DebugFile = 0;

// Page lengths in points that the printer knows, with their paper codes.
static const struct {
    unsigned length;
    int code;
} PaperCodes[] = {
    {540, 37}, {595, 11}, {624, 27}, {649, 28}, {729, 13}, {756, 7}, {792, 1}, {842, 9},
};

// Paper code for a page length in points; only the length identifies the paper.
int paper_code_for_length(unsigned length)
{
    for (const auto &entry : PaperCodes)
        if (entry.length == length)
            return entry.code;
    return 256;
}

// The density rides in cupsCompression, read as a signed value and clamped.
int density_level_for(unsigned compression)
{
    int value = static_cast<int>(compression);
    if (value < DENSITY_THINNESS_2)
        return DENSITY_THINNESS_2;
    if (value > DENSITY_DARKNESS_2)
        return DENSITY_DARKNESS_2;
    return value;
}

// Job-level set-up; the printer needs none.
void Setup()
{
}

// Writes the page header to the debug trace, every field as a signed value.
static void trace_header(const cups_page_header2_t *h)
{
    debug_to_file(1, "DEBUG: StartPage...\n");
    if (BufferedDuplexDriver)
        debug_to_file(1, "DEBUG: Duplex = %d, ShotFlip = %d\n", header_value(h->Duplex), header_value(h->Tumble));
    else
        debug_to_file(1, "DEBUG: Duplex = %d\n", header_value(h->Duplex));
    debug_to_file(1, "DEBUG: HWResolution = [ %d %d ]\n", (int)h->HWResolution[0], (int)h->HWResolution[1]);
    debug_to_file(1, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", (int)h->ImagingBoundingBox[0],
                  (int)h->ImagingBoundingBox[1], (int)h->ImagingBoundingBox[2], (int)h->ImagingBoundingBox[3]);
    debug_to_file(1, "DEBUG: Margins = [ %d %d ]\n", (int)h->Margins[0], (int)h->Margins[1]);
    debug_to_file(1, "DEBUG: ManualFeed = %d\n", header_value(h->ManualFeed));
    debug_to_file(1, "DEBUG: MediaPosition = %d\n", (int)h->MediaPosition);
    debug_to_file(1, "DEBUG: NumCopies = %d\n", (int)h->NumCopies);
    debug_to_file(1, "DEBUG: Orientation = %d\n", header_value(h->Orientation));
    debug_to_file(1, "DEBUG: PageSize = [ %d %d ]\n", (int)h->PageSize[0], (int)h->PageSize[1]);
    debug_to_file(1, "DEBUG: cupsWidth = %d\n", (int)h->cupsWidth);
    debug_to_file(1, "DEBUG: cupsHeight = %d\n", (int)h->cupsHeight);
    debug_to_file(1, "DEBUG: cupsMediaType = %d\n", (int)h->cupsMediaType);
    debug_to_file(1, "DEBUG: cupsBitsPerColor = %d\n", (int)h->cupsBitsPerColor);
    debug_to_file(1, "DEBUG: cupsBitsPerPixel = %d\n", (int)h->cupsBitsPerPixel);
    debug_to_file(1, "DEBUG: cupsBytesPerLine = %d\n", (int)h->cupsBytesPerLine);
    debug_to_file(1, "DEBUG: cupsColorOrder = %d\n", header_value(h->cupsColorOrder));
    debug_to_file(1, "DEBUG: cupsColorSpace = %d\n", header_value(h->cupsColorSpace));
    debug_to_file(1, "DEBUG: cupsCompression = %d\n", (int)h->cupsCompression);
    debug_to_file(1, "DEBUG: MirrorPrint = %d\n", header_value(h->MirrorPrint));
}

// Takes the page's printer settings from its raster header.
void StartPage(ppd_file_t *ppd, const cups_page_header2_t *header)
{
    (void)ppd;
    trace_header(header);

    if (!BufferedDuplexDriver)
        Duplex = header_flag(header->Duplex);
    ColorBits = header->cupsBitsPerColor;
    ResX = (int)header->HWResolution[0];
    ResY = (int)header->HWResolution[1];
    Copies = (int)header->NumCopies;
    Mirror = (int)header->cupsInteger[0];
    SourceCode = 7;
    MediaCode = (int)header->cupsMediaType;
    PageWidth = (int)header->cupsWidth;
    PageHeight = (int)header->cupsHeight;
    DensityLevel = density_level_for(header->cupsCompression);
    PaperCode = 9;
    PaperCode = paper_code_for_length(header->PageSize[1]);
}

// Releases the page image after the page.
void EndPage()
{
    release_page_image(ImageBuffer);
    ImageBuffer = nullptr;
}

// End of job: the buffered program may still hold a page image.
void Shutdown()
{
    if (BufferedDuplexDriver)
        EndPage();
}
