// Printable-area fit test and clipping.
#include <cstring>

#include "../frame/debug.h"
#include "../frame/settings.h"
#include "encode.h"

// The printable area in pixels is the resolution times the printable size in
// inches, in single precision; pages beyond it lose a margin taken from the
// vertical resolution on each axis that exceeds it.
ClipPlan plan_clip(int resX, int resY, int imageW, int imageH)
{
    ClipPlan plan;
    plan.maxPrintW = (int)((float)resX * MaxPrintWidth);
    plan.maxPrintH = (int)((float)resY * MaxPrintHeight);
    plan.w = imageW;
    plan.h = imageH;
    plan.bpl = (imageW + 7) / 8;
    if (imageW <= plan.maxPrintW && imageH <= plan.maxPrintH)
        return plan;

    plan.clipped = true;
    plan.margin = (int)((double)resY * 0.236);
    int w = imageW > plan.maxPrintW ? plan.maxPrintW - plan.margin : imageW;
    plan.h = imageH > plan.maxPrintH ? plan.maxPrintH - plan.margin : imageH;
    plan.w = w > 0 ? (w + 31) & ~31 : w;
    plan.bpl = (plan.w + 7) / 8;
    return plan;
}

int clip_image(unsigned char *buf, int bpl, int h, unsigned char *imageIn, int imageWBytes, int imageH)
{
    (void)imageH;
    if (buf == imageIn && bpl == imageWBytes)
        return 0;
    for (int y = 0; y < h; y++)
        memmove(buf + (size_t)y * (size_t)bpl, imageIn + (size_t)y * (size_t)imageWBytes, (size_t)bpl);
    return 0;
}

// Encodes the page image, or its top-left printable part.  The kept rows are
// packed inside the page image itself: the page image is released right after
// encoding, so a clipped page needs no second buffer and cannot fail for one.
int encode_page_image(OakSink &sink, unsigned char *imageIn, int imageW, int imageWBytes, int imageH)
{
    debug_to_file(1, "DEBUG: pbm_pages = [ %d %d %d]\n", imageW, imageWBytes, imageH);
    ClipPlan plan = plan_clip(ResX, ResY, imageW, imageH);
    if (!plan.clipped)
        return encode_page(sink, imageIn, imageW, imageH);
    if (plan.w <= 0 || plan.w > imageW || plan.h > imageH)
        return 0;  // refused when the page header was read

    clip_image(imageIn, plan.bpl, plan.h, imageIn, imageWBytes, imageH);
    debug_to_file(1, "DEBUG: clip_image = [ %d %d %d --- %d %d ]\n", plan.w, plan.bpl, plan.h, imageWBytes, imageH);
    PageWidth = plan.w;
    PageHeight = plan.h;
    return encode_page(sink, imageIn, plan.w, plan.h);
}

int pbm_pages(unsigned char *imageIn, int imageW, int imageWBytes, int imageH, FILE *ofp)
{
    OakSink sink = stream_sink(ofp);
    encode_page_image(sink, imageIn, imageW, imageWBytes, imageH);
    return 0;
}

int pbm_pages_mem(unsigned char *imageIn, int imageW, int imageWBytes, int imageH, DocImage &imageOut,
                  int *imageOutLen)
{
    OakSink sink = memory_sink(imageOut);
    *imageOutLen = encode_page_image(sink, imageIn, imageW, imageWBytes, imageH);
    return 0;
}
