// JBIG band encoder: page records, then one JBIG1 image per band of 256 rows.
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jbig.h>
}

#include "../frame/settings.h"
#include "encode.h"

namespace {

// ImgOffsetLeft is derived from these first three constants in encode_page, and nTopBase becomes
// ImgOffsetTop unchanged.
const int nLeftBase = 200;
const int nTopBase = 236;
const int nWidthA4 = 9920;
// Rows per JBIG image; the last band holds whatever remains, so a 1000-row page gives bands of
// 256, 256, 256 and 232 rows.
const int BandRows = 256;
const size_t ChunkSize = 65536;
// The JBIG header (BIH) is 20 bytes; output_jbig keeps it alone in the head node, and write_band
// copies it into the image data record.
const size_t BihSize = 20;

// Frees a band's chunk list however the band ends.
struct ChainGuard {
    BIE_CHAIN *chain = nullptr;
    // Runs after the JbgEncoder scope in write_band has closed, so the chain outlives the encoder
    // that filled it; a band with no output leaves chain null, which free_chain accepts.
    ~ChainGuard() { free_chain(chain); }
};

// Owns one band's encoder state from jbg_enc_init to jbg_enc_free.
struct JbgEncoder {
    jbg_enc_state se;
    JbgEncoder(unsigned long w, unsigned long rows, unsigned char **bitmaps, BIE_CHAIN **chain)
    {
        // One plane, with output_jbig as the output callback and the chain root as its argument,
        // so the encoder's bytes go straight into the caller's list.
        jbg_enc_init(&se, w, rows, 1, bitmaps, output_jbig, chain);
    }
    ~JbgEncoder() { jbg_enc_free(&se); }
    // Copying is deleted so jbg_enc_free runs exactly once for each jbg_enc_init.
    JbgEncoder(const JbgEncoder &) = delete;
    JbgEncoder &operator=(const JbgEncoder &) = delete;
};

// Allocates an empty list node or ends the job.
BIE_CHAIN *new_node()
{
    BIE_CHAIN *node = static_cast<BIE_CHAIN *>(calloc(1, sizeof(BIE_CHAIN)));
    if (!node)
        error(1, "Can't allocate space for chain\n");
    return node;
}

// The page setup records, from START_PAGE to START_IMAGE.
int write_page_records(OakSink &sink, int w, int h)
{
    // count adds up the lengths oak_record_to returns, so the function yields the size of the
    // whole page setup section.
    int count = oak_record_to(sink, OAK_TYPE_START_PAGE, nullptr, 0);

    DWORD source = (DWORD)SourceCode;
    count += oak_record_to(sink, OAK_TYPE_SOURCE, &source, sizeof source);

    OAK_MEDIA media;
    memset(&media, 0, sizeof media);
    media.media = (BYTE)MediaCode;
    media.unk8[0] = (BYTE)DensityLevel;
    // Spaces fill the whole field, and then only its first byte is set to zero.
    memset(media.string, ' ', sizeof media.string);
    media.string[0] = '\0';
    count += oak_record_to(sink, OAK_TYPE_MEDIA, &media, sizeof media);

    OAK_COPIES copies;
    copies.copies = (DWORD)Copies;
    // Duplex is stored one lower than the setting, so a Duplex of 1 goes out as 0.
    copies.duplex = (DWORD)Duplex - 1u;
    count += oak_record_to(sink, OAK_TYPE_COPIES, &copies, sizeof copies);

    OAK_PAPER paper;
    paper.paper = (DWORD)PaperCode;
    // Page size in 1200ths of an inch, truncated: a width of 4960 pixels at 600 dpi gives 9920.
    paper.w1200 = (DWORD)(PageWidth * 1200 / ResX);
    paper.h1200 = (DWORD)(PageHeight * 1200 / ResY);
    paper.unk = 0;
    count += oak_record_to(sink, OAK_TYPE_PAPER, &paper, sizeof paper);

    OAK_IMAGE_MONO mono;
    mono.plane.unk0 = (DWORD)ImgOffsetLeft;
    mono.plane.unk1 = (DWORD)ImgOffsetTop;
    mono.plane.w = (DWORD)w;
    mono.plane.h = (DWORD)h;
    mono.plane.resx = (DWORD)ResX;
    mono.plane.resy = (DWORD)ResY;
    mono.plane.nbits = 1;
    fill_image_plane_unknown(&mono.plane);
    count += oak_record_to(sink, OAK_TYPE_IMAGE_MONO, &mono, sizeof mono);

    count += oak_record_to(sink, OAK_TYPE_START_IMAGE, nullptr, 0);
    return count;
}

// Encodes rows [y, y + lines) as one JBIG image and writes its record,
// data and pad bytes.
int write_band(OakSink &sink, unsigned char *rows, int w, int y, int lines)
{
    ChainGuard chain;
    // l0 (rows per stripe) is set to the band's height, so each band is a single stripe;
    // JbgOptions is global, so the value stays until the next band overwrites it.
    JbgOptions[2] = lines;
    {
        unsigned char *bitmaps[1] = {rows};
        // The encoder lives only inside this block and is freed before the chain is read, while
        // ChainGuard keeps the chain alive.
        JbgEncoder enc((unsigned long)w, (unsigned long)lines, bitmaps, &chain.chain);
        jbg_enc_options(&enc.se, (int)JbgOptions[0], (int)JbgOptions[1], (unsigned long)JbgOptions[2],
                        (int)JbgOptions[3], (int)JbgOptions[4]);
        // Runs the whole encoding, which hands output_jbig the BIH first and then the data.
        jbg_enc_out(&enc.se);
    }
    // The head node must hold exactly the 20-byte BIH, as output_jbig arranges; anything else ends
    // the job.
    if (!chain.chain || chain.chain->len != BihSize)
        error(1, "Program error: missing BIH at start of chain\n");

    // Only the nodes after the head are summed, so the header is not counted in the data length.
    int chainlen = 0;
    // error() does not return, so the chain is not null here.
    // cppcheck-suppress nullPointerRedundantCheck
    for (BIE_CHAIN *node = chain.chain->next; node; node = node->next)
        chainlen += (int)node->len;

    OAK_IMAGE_DATA recdata;
    memcpy(&recdata.bih, chain.chain->data, BihSize);
    recdata.datalen = (DWORD)chainlen;
    // The data rounded up to 16 bytes: 1000 bytes of data give a padlen of 1008, and 8 pad bytes
    // are written below.
    recdata.padlen = (DWORD)((chainlen + 15) & ~15);
    recdata.unk1C = 0;
    recdata.y = (DWORD)y;
    recdata.plane = 3;
    recdata.subplane = 0;
    // JBIG stores these three BIH fields most significant byte first; iswap32 reverses each one,
    // so the record holds them in the opposite byte order.
    iswap32(&recdata.bih.xd);
    iswap32(&recdata.bih.yd);
    iswap32(&recdata.bih.l0);

    // The record carries only its own payload; the data and pad bytes follow it directly, as
    // writes 7 and 8, the numbers WriteStep gives BandDataStep and BandPadStep.
    int count = oak_record_to(sink, OAK_TYPE_IMAGE_DATA, &recdata, sizeof recdata);
    for (BIE_CHAIN *node = chain.chain->next; node; node = node->next)
        if (node->len) {
            sink_write(sink, node->data, node->len, 7);
            count += (int)node->len;
        }
    int padding = (int)(recdata.padlen - recdata.datalen);
    if (padding) {
        sink_write(sink, pad, (size_t)padding, 8);
        count += padding;
    }
    return count;
}

}  // namespace

// The third entry, 128, is only a starting value; write_band replaces it with each band's row
// count before it is used.
int64_t JbgOptions[5] = {JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON, 128, 16, 0};

// Indexed by a byte value; mirror_bytes maps every byte of a mirrored row through this table.
const unsigned char Mirror1[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
    0x30, 0xB0, 0x70, 0xF0, 0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8,
    0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8, 0x04, 0x84, 0x44, 0xC4,
    0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC,
    0x3C, 0xBC, 0x7C, 0xFC, 0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2,
    0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2, 0x0A, 0x8A, 0x4A, 0xCA,
    0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6,
    0x36, 0xB6, 0x76, 0xF6, 0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE,
    0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE, 0x01, 0x81, 0x41, 0xC1,
    0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9,
    0x39, 0xB9, 0x79, 0xF9, 0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5,
    0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5, 0x0D, 0x8D, 0x4D, 0xCD,
    0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3,
    0x33, 0xB3, 0x73, 0xF3, 0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB,
    0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB, 0x07, 0x87, 0x47, 0xC7,
    0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF,
    0x3F, 0xBF, 0x7F, 0xFF,
};

// Appends encoder output to the band's list: the header alone in the head
// node, everything after it in 64 KiB nodes.
void output_jbig(unsigned char *start, size_t len, void *cbarg)
{
    // cbarg is the address of the band's chain root, as JbgEncoder passes it.
    BIE_CHAIN **root = static_cast<BIE_CHAIN **>(cbarg);
    size_t capacity = ChunkSize;
    // The first call creates the head node and must deliver the BIH alone; its capacity is then 20
    // bytes, so the data that follows starts a new node.
    if (!*root) {
        *root = new_node();
        if (len != BihSize)
            error(1, "First chunk must be BIH and 20 bytes long\n");
        capacity = BihSize;
    }
    BIE_CHAIN *cur = *root;
    // Appending resumes at the last node, which always has room, because a node that fills up gets
    // an empty successor at once.
    while (cur->next)
        cur = cur->next;
    while (len > 0) {
        // Buffers are allocated on first use: after the header, a 70000-byte write fills one node
        // with 65536 bytes and puts 4464 in the next.
        if (!cur->data) {
            cur->data = static_cast<unsigned char *>(malloc(capacity));
            if (!cur->data)
                error(1, "Can't allocate space for compressed data\n");
        }
        size_t n = capacity - cur->len;
        if (n > len)
            n = len;
        memcpy(cur->data + cur->len, start, n);
        cur->len += n;
        start += n;
        len -= n;
        if (cur->len == capacity) {
            cur->next = new_node();
            cur = cur->next;
            capacity = ChunkSize;
        }
    }
}

void free_chain(BIE_CHAIN *chain)
{
    while (chain) {
        BIE_CHAIN *next = chain->next;
        free(chain->data);
        free(chain);
        chain = next;
    }
}

void mirror_bytes(unsigned char *sp, int bpl, const unsigned char *mirror)
{
    // Bytes are swapped from both ends inward, each mapped through the table, so the row is
    // reversed bit for bit; with an odd bpl, the middle byte is left over and only mapped.
    unsigned char *ep = sp + bpl - 1;
    while (sp < ep) {
        unsigned char left = *sp;
        *sp++ = mirror[*ep];
        *ep-- = mirror[left];
    }
    if (sp == ep)
        *sp = mirror[*sp];
}

// Used on the three BIH fields in write_band; applying it twice restores the original byte order.
void iswap32(void *p)
{
    unsigned char *b = static_cast<unsigned char *>(p);
    unsigned char t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

void fill_image_plane_unknown(OAK_IMAGE_PLANE *ip)
{
    for (int i = 0; i < 16; i++)
        ip->unk[i] = (BYTE)i;
}

// One body for both sinks: geometry, page records, bands, closing records.
int encode_page(OakSink &sink, unsigned char *buf, int w, int h)
{
    // Rows lie back to back at this stride, so the band at row y starts at y * bpl.
    int bpl = (w + 7) / 8;
    ImgOffsetTop = nTopBase;
    int w1200 = PageWidth * 1200 / ResX;
    // With PageWidth 4800 at ResX 600, w1200 is 9600 and ImgOffsetLeft is (9920 - 9600) / 2 + 200
    // = 360; a page wider than nWidthA4 can make it negative, which the clamp sets to 0.
    ImgOffsetLeft = (nWidthA4 - w1200) / 2 + nLeftBase;
    if (ImgOffsetLeft < 0)
        ImgOffsetLeft = 0;

    // The offsets must be set before this call, because write_page_records copies them into the
    // image record.
    int count = write_page_records(sink, w, h);

    // Each band is mirrored just before it is encoded, while it is in cache;
    // the bitmap ends up mirrored as a whole all the same.
    for (int y = 0; y < h; y += BandRows) {
        int lines = h - y < BandRows ? h - y : BandRows;
        unsigned char *rows = buf + (size_t)y * (size_t)bpl;
        if (Mirror)
            for (int r = 0; r < lines; r++)
                mirror_bytes(rows + (size_t)r * (size_t)bpl, bpl, Mirror1);
        // Each band is encoded as an independent JBIG image whose record carries its first row, y.
        count += write_band(sink, rows, w, y, lines);
    }

    // The end image and end page records close the page after its last band, and their lengths add
    // to the returned count.
    count += oak_record_to(sink, OAK_TYPE_END_IMAGE, nullptr, 0);
    WORD endpage_arg = 0;
    count += oak_record_to(sink, OAK_TYPE_END_PAGE, &endpage_arg, sizeof endpage_arg);
    return count;
}

int pbm_page(unsigned char *buf, int w, int h, FILE *ofp)
{
    OakSink sink = stream_sink(ofp);
    encode_page(sink, buf, w, h);
    return 0;
}

int pbm_page_mem(unsigned char *buf, int w, int h, DocImage &imageOut)
{
    OakSink sink = memory_sink(imageOut);
    return encode_page(sink, buf, w, h);
}
