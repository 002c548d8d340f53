// What the CUPS tests share: private folders CUPS runs our filters from,
// test documents made with Ghostscript, the raster our filter was given and
// the pages it printed, compared pixel for pixel.
#ifndef VELDPRINT_CUPS_ENV_H
#define VELDPRINT_CUPS_ENV_H

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cups/raster.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "oaktread.h"
#include "process.h"

namespace cupsenv {

// A free TCP port on the loopback address, as the kernel hands one out.
int free_port();

// Waits until check() holds or the time is up; true when it held.
template <typename Check>
bool wait_for(Check check, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// Waits until a server just started answers; false when it does not in
// time or has exited (its pid is then set to -1 and its wait status put in
// `ended`, when given).
template <typename Answers>
bool wait_until_serving(pid_t &pid, Answers answers, int seconds, int *ended = nullptr)
{
    bool done = wait_for(
        [&] {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                if (ended)
                    *ended = status;
                return true;
            }
            return answers();
        },
        seconds);
    return done && pid > 0;
}

// How a process ended, from its wait status: "exited with status 126",
// "was killed by signal 6 (Aborted)".
std::string how_it_ended(int wait_status);

// For a child between fork and exec that cannot go on: writes
// "WHAT: <the reason errno gives>" and a line end to its standard error,
// then leaves with `status` (126 for a step before exec, 127 for exec).
[[noreturn]] void child_gives_up(const std::string &what, int status);

// The name of a user id for a message, "user N" when the system knows none.
std::string user_name(uid_t uid);

// A private folder under /tmp that everyone may enter (CUPS runs filters as
// lp), removed with everything in it when the object goes.  VELDPRINT_KEEP=1
// keeps it for a look after a failure.
class TempDir {
public:
    explicit TempDir(const std::string &tag);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The full path of a tool from PATH or the sbin folders, "" when missing.
std::string find_tool(const std::string &name);

// Creates a folder (and its parents) readable and enterable by everyone.
void make_dir(const std::string &path);

// Writes a text file with the given mode.
void write_text(const std::string &path, const std::string &text, unsigned mode = 0644);

// Reads a whole file; empty when it cannot be read.
std::string read_text(const std::string &path);
std::vector<uint8_t> read_bytes(const std::string &path);

// Runs a command line tool with a time limit; the tool is looked up first.
proc::Result run_tool(const std::string &tool, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env = {}, int timeout_ms = 120000,
                      const std::string &stdout_file = "");

// Turns a committed PostScript file of tests/cups into a PDF with Ghostscript.
void make_pdf(const std::string &ps_name, const std::string &pdf_path);

// A CUPS server folder: links to everything of the system's own, its filter/
// folder too, plus the given filters (name, program).  A given name replaces
// a system filter of that name.
void make_server_bin(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &filters);

// A CUPS data folder: links to the system's own, whose model/ also holds
// the given entries (name, target).
void make_data_dir(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &models);

// A shell script that copies the raster it is given into `capture` on its
// way to `filter`: the raster as it reached our filter.
std::string capture_wrapper(const std::string &filter, const std::string &capture);

// Installs the project into root (cmake --install with DESTDIR); the
// installed filter folder and PPD folder, or "" with the reason in `why`.
// With VELDPRINT_INSTALL_ROOT set, nothing is installed: the folders are
// those below that root where the system's CUPS looks.
struct Installed {
    std::string filter_dir, ppd_dir;
};
bool install_into(const std::string &root, Installed &installed, std::string &why);

// The project's build folder and the compiled PPD of a model.
std::string bin_dir();
std::string built_ppd(const std::string &name);

// One page of a CUPS raster file, its rows as a 1-bit bitmap.
struct RasterPage {
    cups_page_header2_t header;
    oakt::Bitmap image;
};
std::vector<RasterPage> read_raster(const std::string &path);

// The top-left width x height part of a bitmap, zero-filled beyond its edge,
// mirrored left to right when asked: what the printer is sent for a page.
oakt::Bitmap top_left(const oakt::Bitmap &page, uint32_t width, uint32_t height, bool mirror);

// Decodes every document of an OAKT stream; empty pages stay empty bitmaps.
using Printed = oakt::Printout;
inline Printed decode_stream(const std::vector<uint8_t> &bytes)
{
    return oakt::read_printout(bytes.data(), bytes.size());
}

// The number of marker squares near the top-left corner of a page made from
// pages.ps (page N has N, a blank page none).
int count_marks(const oakt::Bitmap &page, unsigned resx, unsigned resy);

// True when no pixel of the bitmap is black.
bool all_white(const oakt::Bitmap &page);

}  // namespace cupsenv

#endif
