// oakt-inspect: lists, checks and renders an OAKT printer stream.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "oak.h"
#include "oaktread.h"

namespace {

// Prints how to call the tool and returns the usage exit status.
int usage() {
    std::fprintf(stderr,
                 "usage: oakt-inspect list FILE\n"
                 "       oakt-inspect check FILE\n"
                 "       oakt-inspect render FILE OUTDIR\n"
                 "FILE may be - for standard input.\n");
    return 2;
}

// A payload text up to its first zero byte, quoted, with line feeds and other control bytes escaped.
std::string quoted(const std::vector<uint8_t>& p, size_t off, size_t n) {
    std::string out = "\"";
    for (size_t i = off; i < off + n && i < p.size() && p[i] != 0; ++i) {
        bool plain = p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\';
        char buf[8];
        std::snprintf(buf, sizeof buf, p[i] == '\n' ? "\\n" : plain ? "%c" : "\\x%02x", p[i]);
        out += buf;
    }
    return out + "\"";
}

// A number as 0x-prefixed hexadecimal.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// The hour, minute and second of a TIME payload as HH:MM:SS.
std::string clock_time(const std::vector<uint8_t>& p) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", oakt::field(p, 42, 2), oakt::field(p, 44, 2),
                  oakt::field(p, 46, 2));
    return buf;
}

// The main fields of a record's payload, for the list.
std::string payload_fields(const oakt::Record& r) {
    const std::vector<uint8_t>& p = r.payload;
    auto u = [&p](size_t off) { return std::to_string(oakt::field(p, off, 4)); };
    auto w = [&p](size_t off) { return std::to_string(oakt::field(p, off, 2)); };
    auto b = [&p](size_t off) { return std::to_string(oakt::field(p, off, 1)); };
    switch (r.type) {
        case OAK_TYPE_OTHER: return "unk=" + w(0) + " string=" + quoted(p, 2, 64);
        case OAK_TYPE_TIME:
            return "text=" + quoted(p, 0, 32) + " time_t=" + u(32) + " year=" + w(36) + " tm_mon=" + w(38) +
                   " tm_mday=" + w(40) + " " + clock_time(p);
        case OAK_TYPE_FILENAME: return "string=" + quoted(p, 0, 64);
        case OAK_TYPE_DUPLEX: return "duplex=" + u(0) + " short_edge=" + u(4);
        case OAK_TYPE_SOURCE: return "source=" + u(0);
        case OAK_TYPE_MEDIA: return "media=" + b(0) + " density=" + b(1);
        case OAK_TYPE_COPIES: return "copies=" + u(0) + " duplex=" + hex(oakt::field(p, 4, 4));
        case OAK_TYPE_PAPER: return "paper=" + u(0) + " w1200=" + u(4) + " h1200=" + u(8);
        case OAK_TYPE_IMAGE_MONO:
            return "left=" + u(0) + " top=" + u(4) + " w=" + u(8) + " h=" + u(12) + " resx=" + u(16) +
                   " resy=" + u(20) + " nbits=" + u(24);
        case OAK_TYPE_IMAGE_DATA:
            return "y=" + u(32) + " xd=" + u(4) + " yd=" + u(8) + " l0=" + u(12) + " datalen=" + u(20) +
                   " padlen=" + u(24);
        case OAK_TYPE_END_PAGE: return "value=" + w(0);
        default: return "";
    }
}

// One line for a document: where it is, its page geometry and band count.
void print_document(size_t number, const oakt::Document& d) {
    std::printf("document %zu: offset %zu size %zu, ", number, d.offset, d.size);
    if (d.has_page)
        std::printf("page %ux%u @ %ux%u, %zu bands\n", d.width, d.height, d.resx, d.resy, d.bands.size());
    else
        std::printf("no page\n");
}

// Prints framing problems to standard error; true when there were any.
bool report_problems(const std::vector<std::string>& problems) {
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    return !problems.empty();
}

// list: every record and every document of the stream.
int list(const std::vector<uint8_t>& data) {
    oakt::Stream s = oakt::parse(data.data(), data.size());
    for (size_t i = 0; i < s.docs.size(); ++i) {
        for (const oakt::Record& r : s.docs[i].records) {
            std::string fields = payload_fields(r);
            std::printf("offset %zu: %s len=%u%s%s\n", r.offset, oakt::type_name(r.type).c_str(), r.len,
                        fields.empty() ? "" : " ", fields.c_str());
        }
        print_document(i + 1, s.docs[i]);
    }
    return report_problems(s.problems) ? 1 : 0;
}

// check: every violation, or "OK" with the document count.
int check(const std::vector<uint8_t>& data) {
    std::vector<std::string> found = oakt::check(data.data(), data.size());
    for (const std::string& f : found) std::printf("%s\n", f.c_str());
    if (!found.empty()) return 1;
    std::printf("OK: %zu documents\n", oakt::parse(data.data(), data.size()).docs.size());
    return 0;
}

// Writes one document's page as PBM and PNG; false when it cannot be decoded or written.
bool render_document(size_t number, const oakt::Document& doc, const std::string& outdir) {
    if (!doc.has_page) {
        std::fprintf(stderr, "document %zu: no page, no image written\n", number);
        return true;
    }
    oakt::Bitmap page;
    std::string err;
    if (!oakt::render_page(doc, page, err)) {
        std::fprintf(stderr, "document %zu: %s\n", number, err.c_str());
        return false;
    }
    if (page.width == 0 || page.height == 0) {
        std::fprintf(stderr, "document %zu: empty %ux%u page, no image written\n", number, page.width, page.height);
        return true;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03zu", number);
    std::string base = outdir + name;
    bool ok = oakt::write_pbm(base + ".pbm", page) && oakt::write_png(base + ".png", page);
    if (!ok) std::fprintf(stderr, "document %zu: cannot write %s.pbm / .png\n", number, base.c_str());
    return ok;
}

// render: every document's page into OUTDIR/page-NNN.pbm and .png.
int render(const std::vector<uint8_t>& data, const std::string& outdir) {
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    if (ec) {
        std::fprintf(stderr, "oakt-inspect: cannot create %s: %s\n", outdir.c_str(), ec.message().c_str());
        return 1;
    }
    oakt::Stream s = oakt::parse(data.data(), data.size());
    bool ok = !report_problems(s.problems);
    for (size_t i = 0; i < s.docs.size(); ++i) ok = render_document(i + 1, s.docs[i], outdir) && ok;
    return ok ? 0 : 1;
}

}  // namespace

// Dispatches the subcommand after reading the stream.
int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string cmd = argv[1];
    bool known = (cmd == "list" || cmd == "check") ? argc == 3 : cmd == "render" && argc == 4;
    if (!known) return usage();
    std::vector<uint8_t> data;
    if (!oakt::read_file(argv[2], data)) {
        std::fprintf(stderr, "oakt-inspect: cannot read %s\n", argv[2]);
        return 2;
    }
    if (cmd == "list") return list(data);
    if (cmd == "check") return check(data);
    return render(data, argv[3]);
}
