// Output sinks: a stdio stream, a document in memory, and sending a
// document to the printer.
#include "sink.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace veld {

// A stream write counts only when every byte was stored.  The stream may
// report every byte as taken and still have failed to pass earlier ones on;
// its error flag says so.
Status FileSink::write(const void *bytes, size_t n, WriteStep step)
{
    if (n == 0)
        return Status();
    errno = 0;
    size_t rc = fwrite(bytes, 1, n, fp_);
    if (rc != n || ferror(fp_))
        return Status::write_failed(step, rc, n, errno);
    return Status();
}

Status FileSink::flush()
{
    errno = 0;
    if (fflush(fp_) != 0)
        return Status::write_failed(FlushStep, 0, 0, errno);
    return Status();
}

bool Document::append(const void *bytes, size_t n)
{
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        size_t used = size_ % BlockSize;
        if (used == 0 && size_ / BlockSize == blocks_.size()) {
            unsigned char *block = new (std::nothrow) unsigned char[BlockSize];
            if (!block)
                return false;
            try {
                blocks_.emplace_back(block);
            } catch (const std::bad_alloc &) {
                delete[] block;
                return false;
            }
        }
        size_t take = BlockSize - used < n ? BlockSize - used : n;
        memcpy(blocks_[size_ / BlockSize].get() + used, from, take);
        size_ += take;
        from += take;
        n -= take;
    }
    return true;
}

Status DocumentSink::write(const void *bytes, size_t n, WriteStep)
{
    return doc_.append(bytes, n) ? Status() : Status::no_memory();
}

// Pieces of 4096 bytes: the block size is a multiple of it, so the pieces
// are the same wherever the blocks end.
Status send_document(OutputSink &printer, const Document &doc)
{
    const size_t Piece = 4096;
    static_assert(Document::BlockSize % Piece == 0, "blocks hold whole pieces");
    Status status;
    doc.each_block([&](const unsigned char *block, size_t n) {
        for (size_t at = 0; at < n && status.ok(); at += Piece)
            status = printer.write(block + at, n - at < Piece ? n - at : Piece, SendStep);
        return status.ok();
    });
    Status flushed = printer.flush();
    return status.ok() ? flushed : status;
}

}  // namespace veld
