// Where the OAKT stream goes: an output sink takes bytes and reports whether
// they were taken.  A stream (the filters' standard output), a document
// built in memory, or a device (the printer application) each implement it.
#ifndef VELDPRINT_SINK_H
#define VELDPRINT_SINK_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "status.h"

namespace veld {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes n bytes; `step` names the write in a failure.
    virtual Status write(const void *bytes, size_t n, WriteStep step) = 0;
    // The end of a document: pass on what is buffered.
    virtual Status flush() { return Status(); }
};

// A stdio stream.  A write counts only when every byte was taken and the
// stream has no error; a flush that fails means bytes never left.
class FileSink final : public OutputSink {
public:
    explicit FileSink(FILE *fp) : fp_(fp) {}
    Status write(const void *bytes, size_t n, WriteStep step) override;
    Status flush() override;

private:
    FILE *fp_;
};

// One page's complete document held in memory, in blocks of 64 KiB that are
// filled in order and never moved, so a growing document never needs twice
// its size.
class Document {
public:
    static const size_t BlockSize = 64 * 1024;

    // Appends bytes; false when memory ran out (the document is then
    // incomplete and must not be sent).
    bool append(const void *bytes, size_t n);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Visits the bytes in order, block by block.
    template <typename Visit>
    bool each_block(Visit visit) const
    {
        size_t left = size_;
        for (const auto &block : blocks_) {
            size_t n = left < BlockSize ? left : BlockSize;
            if (!visit(block.get(), n))
                return false;
            left -= n;
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t size_ = 0;
};

// Appends to a document.  Only running out of memory fails.
class DocumentSink final : public OutputSink {
public:
    explicit DocumentSink(Document &doc) : doc_(doc) {}
    Status write(const void *bytes, size_t n, WriteStep step) override;

private:
    Document &doc_;
};

// Sends a document to the printer in pieces of at most 4096 bytes, then
// flushes; a piece not taken whole fails the sending with SendStep.
Status send_document(OutputSink &printer, const Document &doc);

}  // namespace veld

#endif
