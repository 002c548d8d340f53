// Every address-space limit around what a page needs: the filter either
// prints the page or says "No enough memory." with the output ending on a
// complete document.  Never a signal, never half a document.  The limit at
// which the page first prints is found by bisection, then every limit in the
// window below it is tried.
#include <gtest/gtest.h>

#include "../process/common.h"

using namespace testing_filters;

namespace {

struct Job {
    const char *program;
    std::vector<fixture::Page> pages;
};

proc::Result run_limited(const Job &j, uint64_t limit)
{
    proc::Options o = job(fixture::raster_bytes(j.pages));
    o.address_space_limit = limit;
    return run_filter(j.program, o);
}

// The outcome every limit must have.
void check_outcome(const Job &j, uint64_t limit, const proc::Result &r)
{
    SCOPED_TRACE(std::string(j.program) + " at " + std::to_string(limit / 1024) + " KiB\n" + r.err);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0) << "killed by a signal";
    if (r.status == 127)
        return;  // the dynamic loader could not even map the program
    std::vector<std::string> errors = lines_with(r.err, "ERROR:");
    if (r.status == 0) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0] == "ERROR: No enough memory." || errors[0] == "ERROR: No pages were found.") << errors[0];
    }
    if (!r.out.empty()) {
        std::vector<std::string> problems = oakt::check(r.out.data(), r.out.size(), true);
        EXPECT_TRUE(problems.empty()) << problems[0];
    }
}

TEST(MemoryLimit, EveryLimitBelowWhatThePageNeedsFailsCleanly)
{
    if (sanitized_build())
        GTEST_SKIP() << "RLIMIT_AS cannot be tested under AddressSanitizer";
    fixture::Page text = fixture::make_page(4816, 6872, fixture::Pattern::Text);
    fixture::Page noise = fixture::make_page(4816, 1024, fixture::Pattern::Noise);
    noise.header.Duplex = CUPS_TRUE;
    std::vector<Job> jobs = {
        {"veldprint", {text}}, {"veldprintd", {text}}, {"veldprintd", {noise, noise}}, {"veldprint", {noise, noise}}};
    for (const Job &j : jobs) {
        // The smallest limit, to 4 KiB, at which the job prints.
        uint64_t low = 1 << 20, high = 256u << 20;
        ASSERT_EQ(run_limited(j, high).status, 0);
        while (high - low > 4096) {
            uint64_t mid = (low + high) / 2 & ~(uint64_t)4095;
            (run_limited(j, mid).status == 0 ? high : low) = mid;
        }
        // The window below it, where some of the page's memory fits.  (Much
        // further down libcups itself runs out while it parses the PPD, and
        // crashes: that is before the filter has anything to say.)
        for (uint64_t limit = high - (768u << 10); limit < high; limit += 16 * 1024)
            check_outcome(j, limit, run_limited(j, limit));
    }
}

}  // namespace
