// Private CUPS folders, test documents, rasters and decoded pages.
#include "cups_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace cupsenv {

// Binds a loopback socket with port 0 so that the kernel picks a free port, then reads back which
// one it picked; returns 0 when the socket, bind or getsockname fails. The socket is closed before
// returning, so the port is released again and the caller binds it later.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // sin_port is still 0 from the value-initialised sockaddr_in, which asks for any port;
    // getsockname fills it in network order, hence ntohs.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

// Checks for a normal exit first, then for a signal; any other status, such as a stopped child,
// falls through to the raw number. For example, a child killed by signal 9 gives "was killed by
// signal 9" followed by strsignal's name in parentheses.
std::string how_it_ended(int wait_status)
{
    if (WIFEXITED(wait_status))
        return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        const char *name = strsignal(sig);
        return "was killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    return "ended with wait status " + std::to_string(wait_status);
}

void child_gives_up(const std::string &what, int status)
{
    // errno is saved before the message is built, because building the string may allocate and
    // change it; with errno 0 the line carries no reason after `what`.
    int error = errno;
    std::string line = what + (error ? std::string(": ") + strerror(error) : std::string()) + "\n";
    // One write, so that the line stays whole; nothing to do when it fails.
    if (write(2, line.data(), line.size()) < 0) {
    }
    _exit(status);
}

// Uses the reentrant lookup with a fixed 4096-byte buffer; a failed lookup, an unknown uid or a
// buffer too small for the entry all give "user N".
std::string user_name(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

// mkdtemp makes the folder private; lp must be able to enter it.
TempDir::TempDir(const std::string &tag)
{
    // mkdtemp fills in the trailing XXXXXX in place, so it needs a writable NUL-terminated copy;
    // the tag "cups", for example, gives /tmp/veldprint-cups- followed by six letters.
    std::string pattern = "/tmp/veldprint-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a folder from " + pattern);
    path_ = buf.data();
    // mkdtemp creates the folder as 0700; this widens it so that lp can enter it. The result is
    // not checked.
    chmod(path_.c_str(), 0755);
}

// Removes the folder unless VELDPRINT_KEEP=1 asks to keep it for a look.
TempDir::~TempDir()
{
    // Only the first character is tested, so any value starting with '1' keeps the folder.
    const char *keep = getenv("VELDPRINT_KEEP");
    if (keep && *keep == '1')
        return;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string find_tool(const std::string &name)
{
    // PATH is searched first and the system folders after it, so a tool in PATH wins. Empty
    // entries are skipped rather than taken as the current folder. With PATH=/opt/bin, gs is tried
    // as /opt/bin/gs, then /usr/sbin/gs, and so on.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

void make_dir(const std::string &path)
{
    // create_directories throws on failure; the chmod reaches only the last folder, not parents it
    // created.
    fs::create_directories(path);
    chmod(path.c_str(), 0755);
}

void write_text(const std::string &path, const std::string &text, unsigned mode)
{
    // The stream is closed before it is checked, so an error while flushing also counts as a
    // failed write. The chmod comes after writing, so the mode holds even for a file that already
    // existed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
    chmod(path.c_str(), mode);
}

// A file that cannot be opened leaves the stream failed, and its iterator equals the end iterator,
// giving an empty string.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

proc::Result run_tool(const std::string &tool, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env, int timeout_ms,
                      const std::string &stdout_file)
{
    // A name containing a slash is used as a path as it stands; a bare name is searched with
    // find_tool. A tool that is not found gets status 127, the shell's status for a missing
    // command.
    std::string program = tool.find('/') == std::string::npos ? find_tool(tool) : tool;
    if (program.empty()) {
        proc::Result missing;
        missing.status = 127;
        missing.err = tool + ": not installed (scripts/deps installs it)\n";
        return missing;
    }
    proc::Options options;
    options.args = args;
    options.setenv = env;
    options.timeout_ms = timeout_ms;
    options.stdout_file = stdout_file;
    return proc::run(program, options);
}

void make_pdf(const std::string &ps_name, const std::string &pdf_path)
{
    proc::Result r =
        run_tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf_path,
                        std::string(VELDPRINT_CUPS_TEST_DATA) + "/" + ps_name});
    // Both the exit status and the output file are checked, since gs can exit 0 and still write
    // nothing.
    if (r.status != 0 || !fs::exists(pdf_path))
        throw std::runtime_error("gs could not make " + pdf_path + ": " + r.err);
    chmod(pdf_path.c_str(), 0644);
}

// Links every entry of `from` into `to`, except the names given.
static void link_entries(const std::string &from, const std::string &to, const std::set<std::string> &except)
{
    // Through the error_code, a missing `from` yields no entries instead of throwing.
    // create_symlink throws when the name already exists in `to`.
    make_dir(to);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(from, ec)) {
        std::string name = entry.path().filename().string();
        if (!except.count(name))
            fs::create_symlink(entry.path(), to + "/" + name);
    }
}

void make_server_bin(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &filters)
{
    std::string system = CUPS_SYSTEM_SERVERBIN;
    // filter/ is left out of the links so that it becomes a real folder, where the given filters
    // can sit beside links to the system's own.
    link_entries(system, dir, {"filter"});
    std::set<std::string> ours;
    for (const auto &f : filters)
        ours.insert(f.first);
    // Given names are skipped here so that the symlinks below do not collide with system filters
    // of the same name, which they replace.
    link_entries(system + "/filter", dir + "/filter", ours);
    for (const auto &f : filters)
        fs::create_symlink(f.second, dir + "/filter/" + f.first);
}

void make_data_dir(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &models)
{
    std::string system = CUPS_SYSTEM_DATADIR;
    // The same layout as make_server_bin, with model/ as the real folder that the given entries
    // are added to.
    link_entries(system, dir, {"model"});
    std::set<std::string> ours;
    for (const auto &m : models)
        ours.insert(m.first);
    link_entries(system + "/model", dir + "/model", ours);
    for (const auto &m : models)
        fs::create_symlink(m.second, dir + "/model/" + m.first);
}

std::string capture_wrapper(const std::string &filter, const std::string &capture)
{
    // tee writes its input to the capture file and pipes it on. exec replaces the shell with the
    // filter, so the filter's exit status becomes the script's, and "$@" passes on the arguments
    // CUPS gave.
    return "#!/bin/sh\n"
           "# Keeps a copy of the raster on its way to the filter.\n"
           "tee '" +
           capture + "' | exec '" + filter + "' \"$@\"\n";
}

// An install path as cmake --install writes it: below DESTDIR, and below the
// prefix when the configured folder is relative.
static std::string installed_path(const std::string &root, const std::string &configured)
{
    // With prefix /usr/local and root /tmp/r, "lib/cups" becomes /tmp/r/usr/local/lib/cups, while
    // an absolute "/usr/lib/cups" becomes /tmp/r/usr/lib/cups.
    std::string absolute =
        fs::path(configured).is_absolute() ? configured : std::string(VELDPRINT_INSTALL_PREFIX) + "/" + configured;
    return root + absolute;
}

bool install_into(const std::string &root, Installed &installed, std::string &why)
{
    // VELDPRINT_INSTALL_ROOT names a root the project is already installed
    // in, where the system's CUPS looks for it (the Debian packages unpacked,
    // or "/" after installing them): the tests then run against that.
    const char *given = getenv("VELDPRINT_INSTALL_ROOT");
    if (given && *given) {
        std::string at = given;
        // Trailing slashes are dropped so that "/" becomes "" and the folders read
        // /usr/lib/cups/filter rather than //usr/lib/cups/filter.
        while (!at.empty() && at.back() == '/')
            at.pop_back();
        installed.filter_dir = at + CUPS_SYSTEM_SERVERBIN + "/filter";
        installed.ppd_dir = at + CUPS_SYSTEM_DATADIR + "/model/veldprint";
        // All four files must be readable; the first one missing is named in `why`.
        for (const std::string &need : {installed.filter_dir + "/veldprint", installed.filter_dir + "/veldprintd",
                                        installed.ppd_dir + "/veldsimp.ppd", installed.ppd_dir + "/velddupl.ppd"})
            if (access(need.c_str(), R_OK) != 0) {
                why = "VELDPRINT_INSTALL_ROOT=" + std::string(given) + " has no " + need;
                return false;
            }
        return true;
    }
    // DESTDIR is passed in the environment, so cmake writes every file below root.
    proc::Result r = run_tool(CMAKE_COMMAND, {"--install", VELDPRINT_BIN_DIR}, {{"DESTDIR", root}});
    if (r.status != 0) {
        why = "cmake --install failed: " + r.err + std::string(r.out.begin(), r.out.end());
        return false;
    }
    // lp runs the filters and reads the PPDs: every folder must be enterable.
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink())
            chmod(entry.path().c_str(), 0755);
    installed.filter_dir = installed_path(root, VELDPRINT_INSTALLED_SERVERBIN) + "/filter";
    installed.ppd_dir = installed_path(root, VELDPRINT_INSTALLED_PPD_DIR);
    return true;
}

std::string bin_dir()
{
    return VELDPRINT_BIN_DIR;
}

std::string built_ppd(const std::string &name)
{
    return std::string(VELDPRINT_PPD_BUILD_DIR) + "/" + name;
}

std::vector<RasterPage> read_raster(const std::string &path)
{
    std::vector<RasterPage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterPage page;
    // One RasterPage is reused for each page; assign clears its bits each time. Reading stops at
    // the first page that is not 1 bit per pixel, and those pages are not returned.
    while (ras && cupsRasterReadHeader2(ras, &page.header)) {
        const cups_page_header2_t &h = page.header;
        if (h.cupsBitsPerPixel != 1)
            break;
        page.image.width = h.cupsWidth;
        page.image.height = h.cupsHeight;
        page.image.bits.assign((size_t)h.cupsBytesPerLine * h.cupsHeight, 0);
        // A failed row read ends the page, but the page is still kept, with the rows not read left
        // zero.
        for (unsigned y = 0; y < h.cupsHeight; y++)
            if (!cupsRasterReadPixels(ras, page.image.bits.data() + (size_t)y * h.cupsBytesPerLine, h.cupsBytesPerLine))
                break;
        pages.push_back(page);
    }
    if (ras)
        cupsRasterClose(ras);
    close(fd);
    return pages;
}

// One pixel of a bitmap with rows of `stride` bytes, most significant bit first.
static bool pixel(const std::vector<uint8_t> &bits, size_t stride, uint32_t x, uint32_t y)
{
    // With x = 10, the byte is 1 of the row and the shift is 7 - 2 = 5.
    return (bits[(size_t)y * stride + x / 8] >> (7 - x % 8)) & 1;
}

oakt::Bitmap top_left(const oakt::Bitmap &page, uint32_t width, uint32_t height, bool mirror)
{
    oakt::Bitmap out;
    out.width = width;
    out.height = height;
    size_t stride = (width + 7) / 8;
    out.bits.assign(stride * height, 0);
    // Whole raster bytes are passed on, so the bits after the page width in a
    // row's last byte travel too.
    size_t page_stride = (page.width + 7) / 8;
    // The width kept is a whole number of source bytes, not page.width: a page 10 pixels wide has
    // a stride of 2, so 16 columns are copied, padding bits included, up to `width`.
    uint32_t kept_w = std::min<uint32_t>(width, (uint32_t)(page_stride * 8));
    uint32_t kept_h = std::min(height, page.height);
    for (uint32_t y = 0; y < kept_h; y++)
        for (uint32_t x = 0; x < kept_w; x++)
            if (pixel(page.bits, page_stride, x, y)) {
                // Since kept_w is at most width, the mirrored column stays within 0 to width - 1.
                uint32_t to = mirror ? width - 1 - x : x;
                out.bits[y * stride + to / 8] |= uint8_t(0x80 >> (to % 8));
            }
    return out;
}

int count_marks(const oakt::Bitmap &page, unsigned resx, unsigned resy)
{
    // pages.ps: squares of 36 pt, 54 pt apart, the first at 72 pt from the
    // left and top edges; a 16 pt box in the middle of each must be black.
    size_t stride = (page.width + 7) / 8;
    int marks = 0;
    for (int k = 0; k < 6; k++) {
        // At 300 dpi the first box spans x from 82*300/72 = 341 to 98*300/72 = 408 after integer
        // division, and y the same. Each further box is 54 pt, or 225 pixels, to the right.
        uint32_t x0 = (uint32_t)((72 + 54 * k + 10) * resx / 72), x1 = (uint32_t)((72 + 54 * k + 26) * resx / 72);
        uint32_t y0 = (uint32_t)(82 * resy / 72), y1 = (uint32_t)(98 * resy / 72);
        // A box that does not fit on the page ends the count; the boxes counted so far stand.
        if (x1 > page.width || y1 > page.height)
            break;
        size_t black = 0, total = 0;
        for (uint32_t y = y0; y < y1; y++)
            for (uint32_t x = x0; x < x1; x++, total++)
                black += pixel(page.bits, stride, x, y);
        // A box counts as a mark when at least 95% of its pixels are black.
        bool mark = black * 100 >= total * 95;
        // Marks must be contiguous from the first box: black, black, white gives 2, while black,
        // white, black gives -1.
        if (mark && marks != k)
            return -1;  // a gap in the row of marks: not a page of pages.ps
        marks += mark;
    }
    return marks;
}

bool all_white(const oakt::Bitmap &page)
{
    // Whole bytes are tested, so a set padding bit past the width also makes the page not white.
    for (uint8_t b : page.bits)
        if (b)
            return false;
    return true;
}

}  // namespace cupsenv
