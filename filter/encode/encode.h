// Page encoding: the printable-area fit and clipping, and the JBIG band
// encoder that turns a 1-bit bitmap into the page section of a document.
#ifndef VELDPRINT_ENCODE_H
#define VELDPRINT_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../../core/oak.h"
#include "../output/output.h"

// One band's JBIG output: the 20-byte header in the head node, then the
// compressed data in 64 KiB nodes filled in arrival order; the last node is
// partly filled or empty.
struct BIE_CHAIN {
    unsigned char *data;
    size_t len;
    BIE_CHAIN *next;
};

// libjbig's output callback: appends the bytes to the list rooted at *cbarg.
void output_jbig(unsigned char *start, size_t len, void *cbarg);
// Frees every node of a list (null accepted).
void free_chain(BIE_CHAIN *chain);

// Order, options, l0, mx, my handed to jbg_enc_options; l0 is set per band.
extern int64_t JbgOptions[5];

// Mirror1[b] is b with its bit order reversed.
extern const unsigned char Mirror1[256];
// Reverses a row of bpl bytes in place, bits included.
void mirror_bytes(unsigned char *sp, int bpl, const unsigned char *mirror);
// Reverses the order of the four bytes at p.
void iswap32(void *p);
// Fills the image plane's 16 unknown bytes with 0, 1, ... 15.
void fill_image_plane_unknown(OAK_IMAGE_PLANE *ip);

// Writes the page records and bands of a bitmap of w x h pixels (rows of
// (w + 7) / 8 bytes) into the sink; returns the bytes written.  The bitmap is
// mirrored in place when Mirror is set.
int encode_page(OakSink &sink, unsigned char *buf, int w, int h);
// Stream entry; returns 0.
int pbm_page(unsigned char *buf, int w, int h, FILE *ofp);
// Memory entry: appends to the document image, returns the bytes written.
int pbm_page_mem(unsigned char *buf, int w, int h, DocImage &imageOut);

// The printable-area decision for a page image at a resolution.
struct ClipPlan {
    int maxPrintW = 0;
    int maxPrintH = 0;
    int margin = 0;
    bool clipped = false;
    int w = 0;    // kept width, a multiple of 32 when clipped
    int h = 0;    // kept rows
    int bpl = 0;  // bytes per kept row
};
ClipPlan plan_clip(int resX, int resY, int imageW, int imageH);

// Copies the first bpl bytes of each of the first h rows of imageIn (row
// stride imageWBytes) to buf, rows back to back.  buf may be imageIn itself:
// the kept rows are then packed in place.
int clip_image(unsigned char *buf, int bpl, int h, unsigned char *imageIn, int imageWBytes, int imageH);

// Fit test, clipping and encoding of one page image into the sink; returns
// the bytes written.  A clipped page is packed inside the page image itself,
// which the caller releases afterwards.
int encode_page_image(OakSink &sink, unsigned char *imageIn, int imageW, int imageWBytes, int imageH);
int pbm_pages(unsigned char *imageIn, int imageW, int imageWBytes, int imageH, FILE *ofp);
int pbm_pages_mem(unsigned char *imageIn, int imageW, int imageWBytes, int imageH, DocImage &imageOut,
                  int *imageOutLen);

#endif
