// Page image memory.
#include <cstdlib>
#include <cstring>

#include "frame.h"

namespace {

// The block of the page image released last, kept for the next page: a
// fresh mapping per page costs a page fault per 4 KiB, more than clearing
// the block again, and more than encoding a white page.
unsigned char *KeptImage = nullptr;
size_t KeptImageSize = 0;
size_t ImageInUseSize = 0;

}  // namespace

unsigned char *allocate_page_image(const PageGeometry &geometry)
{
    size_t need = geometry.buffSize ? geometry.buffSize : 1;
    if (KeptImage && KeptImageSize >= need) {
        unsigned char *image = KeptImage;
        ImageInUseSize = KeptImageSize;
        KeptImage = nullptr;
        memset(image, 0, need);
        return image;
    }
    free_page_memory();
    ImageInUseSize = need;
    return static_cast<unsigned char *>(calloc(need, 1));
}

void release_page_image(unsigned char *image)
{
    if (!image)
        return;
    free(KeptImage);
    KeptImage = image;
    KeptImageSize = ImageInUseSize;
}

void free_page_memory()
{
    free(KeptImage);
    KeptImage = nullptr;
    KeptImageSize = 0;
}
