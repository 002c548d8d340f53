// libjbig's peak heap while it encodes one band of 256 rows, for widths from
// A4 at 300 dpi to far beyond 1200 dpi and four kinds of rows, against the
// bound the page encoder makes sure of before a page (band_encoding_memory).
// Usage: bench-jbig-memory.  malloc and friends are interposed here, so
// libjbig's own calls are counted.
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>
#include <vector>

extern "C" {
#include <jbig.h>
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

#include "page_encoder.h"

namespace {

size_t Current = 0, Peak = 0;
bool Counting = false;

void count_in(void *p)
{
    if (p && Counting) {
        Current += malloc_usable_size(p);
        if (Current > Peak)
            Peak = Current;
    }
}

void count_out(void *p)
{
    if (p && Counting)
        Current -= malloc_usable_size(p);
}

}  // namespace

extern "C" {
void *malloc(size_t n)
{
    void *p = __libc_malloc(n);
    count_in(p);
    return p;
}
void free(void *p)
{
    count_out(p);
    __libc_free(p);
}
void *calloc(size_t a, size_t b)
{
    void *p = __libc_calloc(a, b);
    count_in(p);
    return p;
}
void *realloc(void *q, size_t n)
{
    count_out(q);
    void *p = __libc_realloc(q, n);
    count_in(p);
    return p;
}
}

int main()
{
    const char *kinds[] = {"noise", "fine stripes", "white", "sparse dots"};
    printf("%8s %-13s %10s %10s %6s %10s\n", "width", "band of", "raw band", "peak", "ratio", "bound");
    for (int width : {2432, 4832, 9920, 80000})
        for (int kind = 0; kind < 4; kind++) {
            const int rows = 256;
            size_t bpl = ((size_t)width + 7) / 8, raw = bpl * rows;
            std::vector<unsigned char> band(raw);
            std::mt19937 rng(kind);
            for (size_t i = 0; i < raw; i++)
                band[i] = kind == 0   ? (unsigned char)rng()
                          : kind == 1 ? ((i / bpl) % 2 ? 0xAA : 0x55)
                          : kind == 2 ? 0
                                      : (unsigned char)(rng() & rng() & rng());
            unsigned char *planes[1] = {band.data()};
            Current = Peak = 0;
            Counting = true;
            jbg_enc_state se;
            jbg_enc_init(
                &se, (unsigned long)width, rows, 1, planes, [](unsigned char *, size_t, void *) {}, nullptr);
            jbg_enc_options(&se, JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON, rows, 16, 0);
            jbg_enc_out(&se);
            jbg_enc_free(&se);
            Counting = false;
            size_t bound = veld::band_encoding_memory(width, rows);
            printf("%8d %-13s %10zu %10zu %6.2f %10zu%s\n", width, kinds[kind], raw, Peak, (double)Peak / raw, bound,
                   Peak > bound ? "  OVER" : "");
        }
    return 0;
}
