// The part of a page the printer prints, from the encoder's page geometry:
// one home for the driver's advertised margins and the test page's frame.
// No PAPPL here, so the test page's tests use it too.
#ifndef VELDPRINT_APP_PRINTABLE_AREA_H
#define VELDPRINT_APP_PRINTABLE_AREA_H

namespace veldapp {

// The page's size in pixels, as PAPPL's raster header makes it.
int page_pixels(int hundredths_mm, int resolution);

// The top-left width x height pixels the printer prints of a page.
struct PrintableArea {
    int width = 0, height = 0;
};

// The printable area of a page of this size (hundredths of a millimetre)
// at this resolution, both axes.
PrintableArea printable_area(int width_hmm, int length_hmm, int resolution);

}  // namespace veldapp

#endif
