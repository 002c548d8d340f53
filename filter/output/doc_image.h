// A page's OAKT document built in memory before it is sent.
#ifndef VELDPRINT_DOC_IMAGE_H
#define VELDPRINT_DOC_IMAGE_H

#include <cstddef>

// A byte buffer that grows as records are appended.  An allocation that fails
// leaves the buffer marked failed; later appends are dropped, so the caller
// checks failed() once when the document is complete.
class DocImage {
public:
    DocImage() = default;
    explicit DocImage(size_t initial_capacity) { reserve(initial_capacity); }
    DocImage(const DocImage &) = delete;
    DocImage &operator=(const DocImage &) = delete;
    DocImage(DocImage &&other) noexcept { swap(other); }
    DocImage &operator=(DocImage &&other) noexcept
    {
        DocImage tmp(static_cast<DocImage &&>(other));
        swap(tmp);
        return *this;
    }
    ~DocImage();

    // Appends n bytes; false when the buffer could not grow.
    bool append(const void *bytes, size_t n);
    // Makes room for at least n bytes in all; false when it cannot.
    bool reserve(size_t n);

    const unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool failed() const { return failed_; }

private:
    void swap(DocImage &other) noexcept;

    unsigned char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

#endif
