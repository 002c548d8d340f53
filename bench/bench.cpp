// Benchmark: the filters' CPU time per page against the floor (libjbig
// encoding the same bands with the same settings and nothing else), and
// their peak memory.  Usage: bench-filters BUILD_DIR [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <jbig.h>
}

#include "raster_fixture.h"

namespace {

struct PageType {
    const char *name;
    unsigned w, h, dpi;
    fixture::Pattern pattern;
};

const PageType Types[] = {
    {"text A4 300 dpi", 2478, 3507, 300, fixture::Pattern::Text},
    {"noise A4 300 dpi", 2478, 3507, 300, fixture::Pattern::Noise},
    {"text A4 600 dpi", 4956, 7014, 600, fixture::Pattern::Text},
    {"noise A4 600 dpi", 4956, 7014, 600, fixture::Pattern::Noise},
    {"white A4 600 dpi", 4956, 7014, 600, fixture::Pattern::White},
    {"text A4 1200 dpi", 9912, 14028, 1200, fixture::Pattern::Text},
};

const unsigned PagesPerJob = 6;

// CPU seconds of this process.
double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The image the filters encode: the page image cut to the printable area
// (the same arithmetic as the filters), rows back to back.
std::vector<uint8_t> encoded_image(const fixture::Page &page, unsigned &w, unsigned &h)
{
    std::vector<uint8_t> image = fixture::page_image(page);
    unsigned rawW = (page.header.cupsWidth + 31) & ~31u, dpi = page.header.HWResolution[0];
    int maxW = (int)((float)dpi * 8.26f), maxH = (int)((float)dpi * 11.69f), margin = (int)(dpi * 0.236);
    w = rawW;
    h = page.header.cupsHeight;
    if ((int)w > maxW || (int)h > maxH) {
        if ((int)w > maxW)
            w = ((unsigned)(maxW - margin) + 31) & ~31u;
        if ((int)h > maxH)
            h = (unsigned)(maxH - margin);
        std::vector<uint8_t> kept((size_t)w / 8 * h);
        for (unsigned y = 0; y < h; y++)
            memcpy(kept.data() + (size_t)y * w / 8, image.data() + (size_t)y * rawW / 8, w / 8);
        image.swap(kept);
    }
    return image;
}

// libjbig alone: every band of the image, output counted and dropped.
double floor_seconds(std::vector<uint8_t> &image, unsigned w, unsigned h, size_t &bytes)
{
    bytes = 0;
    double t0 = cpu_now();
    for (unsigned y = 0; y < h; y += 256) {
        unsigned lines = std::min(256u, h - y);
        unsigned char *planes[1] = {image.data() + (size_t)y * w / 8};
        jbg_enc_state se;
        jbg_enc_init(
            &se, w, lines, 1, planes, [](unsigned char *, size_t len, void *n) { *static_cast<size_t *>(n) += len; },
            &bytes);
        jbg_enc_options(&se, JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON, lines, 16, 0);
        jbg_enc_out(&se);
        jbg_enc_free(&se);
    }
    return cpu_now() - t0;
}

struct Run {
    double cpu = 0;   // user + system seconds
    long maxrss = 0;  // KiB
    long out_bytes = 0;
};

// Runs a filter on a raster file, output to a file, and reads its rusage.
// Called in a freshly exec'd copy of this program (see main), so that the
// child's peak memory starts from a small process, not from this one.
Run run_filter(const std::string &program, const std::string &raster, const std::string &ppd)
{
    std::string out = raster + ".out";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(raster.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(null, 2);
        setenv("PPD", ppd.c_str(), 1);
        execl(program.c_str(), program.c_str(), "1", "bench", "bench", "1", "", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru;
    wait4(pid, &status, 0, &ru);
    Run r;
    r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    r.maxrss = ru.ru_maxrss;
    FILE *f = fopen(out.c_str(), "rb");
    if (f) {
        fseek(f, 0, SEEK_END);
        r.out_bytes = ftell(f);
        fclose(f);
    }
    unlink(out.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fprintf(stderr, "%s failed on %s\n", program.c_str(), raster.c_str());
    return r;
}

// Measures a run through "bench-filters --measure", a small fresh process.
Run measure(const std::string &self, const std::string &program, const std::string &raster, const std::string &ppd)
{
    std::string cmd = "'" + self + "' --measure '" + program + "' '" + raster + "' '" + ppd + "'";
    Run r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p || fscanf(p, "%lf %ld %ld", &r.cpu, &r.maxrss, &r.out_bytes) != 3)
        fprintf(stderr, "measuring %s failed\n", program.c_str());
    if (p)
        pclose(p);
    return r;
}

std::string self_path;

// The best of several runs: the least disturbed by the rest of the machine.
Run best_run(const std::string &program, const std::string &raster, const std::string &ppd, int runs)
{
    Run best;
    best.cpu = 1e9;
    for (int i = 0; i < runs; i++) {
        Run r = measure(self_path, program, raster, ppd);
        if (r.cpu < best.cpu)
            best = r;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--measure") == 0) {
        Run r = run_filter(argv[2], argv[3], argv[4]);
        printf("%f %ld %ld\n", r.cpu, r.maxrss, r.out_bytes);
        return 0;
    }
    self_path = argv[0];
    if (argc < 3) {
        fprintf(stderr, "usage: bench-filters BUILD_DIR PPD [runs]\n");
        return 2;
    }
    std::string build = argv[1], ppd = argv[2];
    int runs = argc > 3 ? atoi(argv[3]) : 5;
    std::string dir = "/tmp/veldprint-bench";
    mkdir(dir.c_str(), 0755);

    // The idle footprint: a job of one tiny page, to tell the libraries'
    // memory from the page's.
    std::string tiny = dir + "/tiny.ras";
    fixture::write_file(tiny, fixture::raster_bytes({fixture::make_page(32, 1, fixture::Pattern::White)}));
    Run idle_run = best_run(build + "/veldprint", tiny, ppd, runs);
    long idle = idle_run.maxrss;
    printf("start-up and end of a job of one 32x1 page: %.2f ms CPU, %ld KiB peak\n", idle_run.cpu * 1000, idle);
    printf("filter ms: (job CPU - that start-up) / %u pages; jobs are duplex, rasters uncompressed as Ghostscript "
           "writes them\n\n",
           PagesPerJob);
    printf("%-18s %-10s %10s %10s %7s %11s %12s %12s %12s\n", "page", "program", "floor ms", "filter ms", "ratio",
           "image KiB", "peak KiB", "above idle", "docs KiB");

    for (const PageType &t : Types) {
        std::vector<fixture::Page> pages;
        for (unsigned n = 0; n < PagesPerJob; n++) {
            pages.push_back(fixture::make_page(t.w, t.h, t.pattern, t.dpi, t.dpi, n + 1));
            pages.back().header.Duplex = CUPS_TRUE;
        }
        std::string raster = dir + "/job.ras";
        // Uncompressed, as Ghostscript's raster output reaches the filter.
        fixture::write_file(raster, fixture::raster_bytes(pages));

        double floor_total = 0;
        size_t encoded = 0;
        for (const fixture::Page &p : pages) {
            unsigned w, h;
            std::vector<uint8_t> image = encoded_image(p, w, h);
            double best = 1e9;
            for (int i = 0; i < runs; i++) {
                std::vector<uint8_t> copy = image;
                best = std::min(best, floor_seconds(copy, w, h, encoded));
            }
            floor_total += best;
        }
        double floor_ms = floor_total * 1000 / PagesPerJob;
        long image_kib = (long)(((t.w + 31) & ~31u) / 8) * t.h / 1024;
        for (const char *program : {"veldprint", "veldprintd"}) {
            Run r = best_run(build + "/" + program, raster, ppd, runs);
            double ms = (r.cpu - idle_run.cpu) * 1000 / PagesPerJob;
            printf("%-18s %-10s %10.2f %10.2f %7.3f %11ld %12ld %12ld %12ld\n", t.name, program, floor_ms, ms,
                   ms / floor_ms, image_kib, r.maxrss, r.maxrss - idle, 2 * r.out_bytes / PagesPerJob / 1024);
        }
    }

    // The buffered filter on a long duplex job: it holds at most two
    // documents and one band at a time.
    printf("\n20-page duplex A4 jobs at 600 dpi, buffered filter:\n");
    printf("%-18s %12s %12s %14s %12s\n", "page", "peak KiB", "above idle", "2 docs KiB", "budget KiB");
    for (fixture::Pattern pattern : {fixture::Pattern::Text, fixture::Pattern::Noise}) {
        std::vector<fixture::Page> pages;
        for (unsigned n = 0; n < 20; n++) {
            pages.push_back(fixture::make_page(4956, 7014, pattern, 600, 600, n + 1));
            pages.back().header.Duplex = CUPS_TRUE;
        }
        std::string raster = dir + "/job20.ras";
        fixture::write_file(raster, fixture::raster_bytes(pages));
        pages.clear();
        Run r = best_run(build + "/veldprintd", raster, ppd, 1);
        long docs = 2 * r.out_bytes / 20 / 1024;
        printf("%-18s %12ld %12ld %14ld %12ld\n", pattern == fixture::Pattern::Text ? "text" : "noise", r.maxrss,
               r.maxrss - idle, docs, docs + 1024);
        unlink(raster.c_str());
    }
    unlink(tiny.c_str());
    return 0;
}
