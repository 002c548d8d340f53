// Growing document buffer.
#include "doc_image.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

DocImage::~DocImage()
{
    free(data_);
}

// Exchanges the contents of two buffers.
void DocImage::swap(DocImage &other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(failed_, other.failed_);
}

// Grows the block to at least n bytes, doubling so appends stay cheap.
bool DocImage::reserve(size_t n)
{
    if (failed_)
        return false;
    if (n <= capacity_)
        return true;
    size_t want = capacity_ ? capacity_ : 4096;
    while (want < n) {
        if (want > SIZE_MAX / 2) {
            want = n;
            break;
        }
        want *= 2;
    }
    void *grown = realloc(data_, want);
    if (!grown) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<unsigned char *>(grown);
    capacity_ = want;
    return true;
}

// Copies bytes to the end of the document.
bool DocImage::append(const void *bytes, size_t n)
{
    if (n == 0)
        return !failed_;
    if (n > SIZE_MAX - size_ || !reserve(size_ + n))
        return false;
    memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}
