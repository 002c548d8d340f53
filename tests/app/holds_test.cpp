// Jobs held until a named period, or a time, against a clock the test
// chooses: the server runs in a time zone of the test's making, in which
// the real time of day is the one a row needs ("12:30", "17:59:30").  The
// periods are reckoned in the server's local time.  A held job must stay
// held past a job check (another job printing), and a released one prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"

namespace {

using apptest::AppServer;

// A POSIX TZ value in which the local time of day is now `hour`:`minute`:`second`.
std::string zone_where_it_is(int hour, int minute, int second)
{
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    long utc_seconds = utc.tm_hour * 3600L + utc.tm_min * 60L + utc.tm_sec;
    long local_seconds = hour * 3600L + minute * 60L + second;
    long behind = utc_seconds - local_seconds;  // what TZ gives: UTC = local + behind
    if (behind > 12 * 3600L)
        behind -= 24 * 3600L;
    if (behind <= -12 * 3600L)
        behind += 24 * 3600L;
    long magnitude = behind < 0 ? -behind : behind;
    char zone[64];
    snprintf(zone, sizeof zone, "TST%c%02ld:%02ld:%02ld", behind < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60,
             magnitude % 60);
    return zone;
}

// A server whose local time is the one given, with one file: printer.
std::unique_ptr<AppServer> server_at(const char *clock, int hour, int minute, int second)
{
    std::vector<std::string> wrapper = {"env", "TZ=" + zone_where_it_is(hour, minute, second)};
    auto server = std::make_unique<AppServer>(std::string("holds-") + clock, wrapper);
    std::string why;
    if (!server->running() || !server->add_printer("office", "oakt", why)) {
        ADD_FAILURE() << "the server at " << clock << " did not start: " << server->trouble() << why;
        return nullptr;
    }
    return server;
}

// Each row: the local time of day, the period, and whether the job is held
// at that time.
struct Row {
    const char *period;
    bool held;
};
struct Clock {
    const char *name;
    int hour, minute;
    std::vector<Row> rows;
};

// day-time 6:00-18:00, evening and night 18:00-6:00, second-shift
// 16:00-24:00, third-shift 0:00-8:00.
const std::vector<Clock> clocks = {
    {"12:30",
     12,
     30,
     {{"day-time", false},
      {"evening", true},
      {"night", true},
      {"second-shift", true},
      {"third-shift", true},
      {"indefinite", true},
      {"no-hold", false}}},
    {"20:30",
     20,
     30,
     {{"day-time", true}, {"evening", false}, {"night", false}, {"second-shift", false}, {"third-shift", true}}},
    {"02:30",
     2,
     30,
     {{"day-time", true}, {"evening", false}, {"night", false}, {"second-shift", true}, {"third-shift", false}}},
};

// A small document that prints quickly.
std::string document(const AppServer &server)
{
    std::string pdf = server.dir() + "/held.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    return pdf;
}

// Another job prints: the printer has run its job check since the held
// jobs came.
void another_job_prints(AppServer &server, const std::string &pdf)
{
    std::string why;
    apptest::JobResult job = server.print("office", pdf, "application/pdf", {}, why);
    EXPECT_EQ(job.state, "completed") << why << "\n" << server.log_end();
}

TEST(AppHolds, PeriodsAgainstTheClock)
{
    for (const Clock &clock : clocks) {
        SCOPED_TRACE(clock.name);
        std::unique_ptr<AppServer> server = server_at(clock.name, clock.hour, clock.minute, 0);
        if (!server)
            continue;
        std::string why, pdf = document(*server);
        std::vector<int> ids;
        for (const Row &row : clock.rows) {
            int id = server->submit("office", pdf, "application/pdf",
                                    {std::string("keyword job-hold-until ") + row.period}, why, row.period);
            EXPECT_GT(id, 0) << row.period << ": " << why;
            ids.push_back(id);
        }
        // As the guide has it: `submit -o job-hold-until=night`.
        proc::Result submitted = server->subcommand({"submit", "-d", "office", "-o", "job-hold-until=night", pdf});
        std::string night(submitted.out.begin(), submitted.out.end());
        EXPECT_EQ(submitted.status, 0) << night << submitted.err;
        another_job_prints(*server, pdf);
        if (submitted.status == 0 && clock.hour == 12) {
            EXPECT_EQ(server->job_state("office", std::atoi(night.c_str())), "pending-held")
                << "submit -o job-hold-until=night at 12:30";
        }
        for (size_t i = 0; i < clock.rows.size(); i++) {
            const Row &row = clock.rows[i];
            std::string state = server->job_state("office", ids[i]);
            if (row.held) {
                EXPECT_EQ(state, "pending-held") << row.period << " at " << clock.name << " was released";
            } else {
                apptest::JobResult job = server->wait_job("office", ids[i], row.period, 120);
                EXPECT_EQ(job.state, "completed") << row.period << " at " << clock.name << " did not print\n"
                                                  << server->log_end();
            }
        }
    }
}

// A job held until a moment a few seconds ahead, by a period that begins
// then ("evening" at 17:59:40) or by job-hold-until-time: held past a job
// check, then released at that moment without anything else happening on
// the server, and printed.
TEST(AppHolds, ReleasedWhenTheirTimeComes)
{
    std::unique_ptr<AppServer> server = server_at("17:59:40", 17, 59, 40);
    ASSERT_TRUE(server);
    std::string why, pdf = document(*server);
    int evening = server->submit("office", pdf, "application/pdf", {"keyword job-hold-until evening"}, why, "evening");
    ASSERT_GT(evening, 0) << why;
    time_t soon = time(nullptr) + 15;
    struct tm utc;
    gmtime_r(&soon, &utc);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    int timed = server->submit("office", pdf, "application/pdf", {std::string("dateTime job-hold-until-time ") + date},
                               why, "timed");
    ASSERT_GT(timed, 0) << why;
    // The time is the one sent, whatever the server's zone.
    EXPECT_EQ(server->job_attribute("office", timed, "job-hold-until-time"), date);
    another_job_prints(*server, pdf);
    for (int id : {evening, timed}) {
        std::string state = server->job_state("office", id);
        if (time(nullptr) < soon - 5) {  // still before its time: a slow machine may have passed it
            EXPECT_EQ(state, "pending-held") << "job " << id << " was released early";
        }
    }
    // Asking for the state opens connections, which wake the server: wait
    // without asking, past both moments, then look.
    std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(soon) + std::chrono::seconds(31));
    for (const char *name : {"evening", "timed"}) {
        int id = std::string(name) == "evening" ? evening : timed;
        std::string state = server->job_state("office", id);
        EXPECT_TRUE(state == "processing" || state == "completed")
            << name << " is " << state << " past its time (" << date << "; "
            << server->job_attribute("office", id, "job-hold-until-time") << ")";
        apptest::JobResult job = server->wait_job("office", id, name, 120);
        EXPECT_EQ(job.state, "completed") << name;
    }
}

}  // namespace
