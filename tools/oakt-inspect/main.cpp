// oakt-inspect: lists, checks and renders an OAKT printer stream.
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "oaktread.h"

namespace {

namespace fmt = oakt::format;

// Prints how to call the tool and returns the usage exit status.
int usage()
{
    std::fprintf(stderr, "usage: oakt-inspect list FILE\n"
                         "       oakt-inspect check FILE\n"
                         "       oakt-inspect render FILE OUTDIR\n"
                         "FILE may be - for standard input.\n");
    return 2;
}

// A payload text up to its first zero byte, quoted, with line feeds and other control bytes escaped.
std::string quoted(const std::vector<uint8_t> &p, const fmt::Field &f)
{
    std::string out = "\"";
    for (size_t i = f.offset; i < size_t(f.offset) + f.width && i < p.size() && p[i] != 0; ++i) {
        bool plain = p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\';
        char buf[8];
        std::snprintf(buf, sizeof buf, p[i] == '\n' ? "\\n" : plain ? "%c" : "\\x%02x", p[i]);
        out += buf;
    }
    return out + "\"";
}

// A number as 0x-prefixed hexadecimal.
std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// The hour, minute and second of a TIME payload as HH:MM:SS.
std::string clock_time(const std::vector<uint8_t> &p)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", oakt::field(p, fmt::Time::hour), oakt::field(p, fmt::Time::minute),
                  oakt::field(p, fmt::Time::second));
    return buf;
}

// "name=value" for each field, in the order given, separated by spaces.
std::string numbers(const std::vector<uint8_t> &p, std::initializer_list<fmt::Field> fields)
{
    std::string out;
    for (const fmt::Field &f : fields)
        out += (out.empty() ? "" : " ") + std::string(f.name) + "=" + std::to_string(oakt::field(p, f));
    return out;
}

// "name=" and a field's text.
std::string text(const std::vector<uint8_t> &p, const fmt::Field &f)
{
    return std::string(f.name) + "=" + quoted(p, f);
}

// The main fields of a record's payload, for the list.
std::string payload_fields(const oakt::Record &r)
{
    const std::vector<uint8_t> &p = r.payload;
    switch (r.type) {
    case fmt::Other::type.number():
        return numbers(p, {fmt::Other::unk}) + " " + text(p, fmt::Other::string);
    case fmt::Time::type.number():
        return text(p, fmt::Time::text) + " " +
               numbers(p, {fmt::Time::seconds, fmt::Time::year, fmt::Time::month, fmt::Time::day}) + " " +
               clock_time(p);
    case fmt::Filename::type.number():
        return text(p, fmt::Filename::string);
    case fmt::Duplex::type.number():
        return numbers(p, {fmt::Duplex::duplex, fmt::Duplex::short_edge});
    case fmt::Source::type.number():
        return numbers(p, {fmt::Source::source});
    case fmt::Media::type.number():
        return numbers(p, {fmt::Media::media, fmt::Media::density});
    case fmt::Copies::type.number():
        return numbers(p, {fmt::Copies::copies}) + " " + fmt::Copies::duplex.name + "=" +
               hex(oakt::field(p, fmt::Copies::duplex));
    case fmt::Paper::type.number():
        return numbers(p, {fmt::Paper::paper, fmt::Paper::w1200, fmt::Paper::h1200});
    case fmt::ImageMono::type.number():
        return numbers(p, {fmt::ImageMono::left, fmt::ImageMono::top, fmt::ImageMono::w, fmt::ImageMono::h,
                           fmt::ImageMono::resx, fmt::ImageMono::resy, fmt::ImageMono::nbits});
    case fmt::ImageData::type.number():
        return numbers(p, {fmt::ImageData::y, fmt::ImageData::xd, fmt::ImageData::yd, fmt::ImageData::l0,
                           fmt::ImageData::datalen, fmt::ImageData::padlen});
    case fmt::EndPage::type.number():
        return numbers(p, {fmt::EndPage::value});
    default:
        return "";
    }
}

// One line for a document: where it is, its page geometry and band count.
void print_document(size_t number, const oakt::Document &d)
{
    std::printf("document %zu: offset %zu size %zu, ", number, d.offset, d.size);
    if (d.has_page)
        std::printf("page %ux%u @ %ux%u, %zu bands\n", d.width, d.height, d.resx, d.resy, d.bands.size());
    else
        std::printf("no page\n");
}

// Prints framing problems to standard error; true when there were any.
bool report_problems(const std::vector<std::string> &problems)
{
    for (const std::string &p : problems)
        std::fprintf(stderr, "%s\n", p.c_str());
    return !problems.empty();
}

// list: every record and every document of the stream.
int list(const std::vector<uint8_t> &data)
{
    oakt::Stream s = oakt::parse(data.data(), data.size());
    for (size_t i = 0; i < s.docs.size(); ++i) {
        for (const oakt::Record &r : s.docs[i].records) {
            std::string fields = payload_fields(r);
            std::printf("offset %zu: %s len=%u%s%s\n", r.offset, oakt::type_name(r.type).c_str(), r.len,
                        fields.empty() ? "" : " ", fields.c_str());
        }
        print_document(i + 1, s.docs[i]);
    }
    return report_problems(s.problems) ? 1 : 0;
}

// check: every violation, or "OK" with the document count.
int check(const std::vector<uint8_t> &data)
{
    std::vector<std::string> found = oakt::check(data.data(), data.size());
    for (const std::string &f : found)
        std::printf("%s\n", f.c_str());
    if (!found.empty())
        return 1;
    std::printf("OK: %zu documents\n", oakt::parse(data.data(), data.size()).docs.size());
    return 0;
}

// Writes one document's page as PBM and PNG; false when it cannot be decoded or written.
bool render_document(size_t number, const oakt::Document &doc, const std::string &outdir)
{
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
    if (!ok)
        std::fprintf(stderr, "document %zu: cannot write %s.pbm / .png\n", number, base.c_str());
    return ok;
}

// render: every document's page into OUTDIR/page-NNN.pbm and .png.
int render(const std::vector<uint8_t> &data, const std::string &outdir)
{
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    if (ec) {
        std::fprintf(stderr, "oakt-inspect: cannot create %s: %s\n", outdir.c_str(), ec.message().c_str());
        return 1;
    }
    oakt::Stream s = oakt::parse(data.data(), data.size());
    bool ok = !report_problems(s.problems);
    for (size_t i = 0; i < s.docs.size(); ++i)
        ok = render_document(i + 1, s.docs[i], outdir) && ok;
    return ok ? 0 : 1;
}

}  // namespace

// Dispatches the subcommand after reading the stream.
int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    bool known = (cmd == "list" || cmd == "check") ? argc == 3 : cmd == "render" && argc == 4;
    if (!known)
        return usage();
    std::vector<uint8_t> data;
    if (!oakt::read_file(argv[2], data)) {
        std::fprintf(stderr, "oakt-inspect: cannot read %s\n", argv[2]);
        return 2;
    }
    if (cmd == "list")
        return list(data);
    if (cmd == "check")
        return check(data);
    return render(data, argv[3]);
}
