// The quick start as the README and the application's guide give it: the
// first sh block under its heading, run word for word by bash from a folder
// laid out like a checkout (build/ holding the application), with a HOME of
// its own, on a free port in place of the one it names.  The test print it
// makes must decode as the two-sided test page.  As root it runs as nobody,
// the way an ordinary user pastes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app_server.h"

namespace {

namespace fs = std::filesystem;

struct Guide {
    const char *file;     // below the source folder
    const char *heading;  // the heading line the block follows
};

const Guide guides[] = {
    {"README.md", "### The printer application: one machine, no printer"},
    {"docs/printer-app.md", "## First try: one machine, no printer"},
};

// The first ```sh block after the heading, "" with the reason in `why`.
std::string quick_start(const Guide &guide, std::string &why)
{
    std::string text = cupsenv::read_text(std::string(VELDPRINT_SOURCE_DIR) + "/" + guide.file);
    size_t heading = text.find("\n" + std::string(guide.heading) + "\n");
    if (heading == std::string::npos) {
        why = std::string("no heading \"") + guide.heading + "\" in " + guide.file;
        return "";
    }
    size_t start = text.find("\n```sh\n", heading);
    size_t end = start == std::string::npos ? start : text.find("\n```\n", start + 7);
    if (end == std::string::npos) {
        why = std::string("no ```sh block after \"") + guide.heading + "\" in " + guide.file;
        return "";
    }
    return text.substr(start + 7, end - start - 6);
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The block's shell and everything it left running (the server), as one
// process group, ended when the object goes.
class Session {
public:
    Session(const std::string &dir, const std::string &home, const std::string &script)
    {
        std::string out = dir + "/quick-start.out", tmp = home + "/tmp";
        std::string as = " as " + cupsenv::user_name(apptest::server_uid());
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                cupsenv::child_gives_up("quick start: cannot write its output to " + out, 126);
            if (chdir(dir.c_str()) != 0)
                cupsenv::child_gives_up("quick start: cannot enter " + dir, 126);
            uid_t uid = apptest::server_uid();
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
                cupsenv::child_gives_up("quick start: cannot become" + as, 126);
            for (const char *name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "CUPS_SERVER"})
                unsetenv(name);
            // PAPPL's main loop leaves its option list to the exit in a
            // sub-command: under the sanitizers that leak would fail every
            // command of the block, as the fixture's sub-commands know.
            const char *asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("LC_ALL", "C", 1);
            execlp("bash", "bash", "-e", script.c_str(), static_cast<char *>(nullptr));
            cupsenv::child_gives_up("quick start: cannot run bash" + as, 127);
        }
        out_ = out;
    }

    ~Session()
    {
        if (pid_ <= 0)
            return;
        if (!exited_)
            waitpid(pid_, nullptr, WNOHANG);
        kill(-pid_, SIGTERM);
        if (!apptest::wait_for([&] { return kill(-pid_, 0) != 0; }, 30))
            kill(-pid_, SIGKILL);
        if (!exited_)
            waitpid(pid_, nullptr, 0);
    }

    // Waits for the shell to end; how it ended.
    std::string wait(int seconds)
    {
        int status = 0;
        if (!apptest::wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
            return "did not end within " + std::to_string(seconds) + " seconds";
        exited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : cupsenv::how_it_ended(status);
    }

    std::string output() const { return cupsenv::read_text(out_); }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string out_;
};

// The one file in the folder, "" when there is not exactly one.
std::string only_file(const std::string &dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        files.push_back(entry.path().string());
    return files.size() == 1 ? files[0] : "";
}

void PrintTo(const Guide &guide, std::ostream *os)
{
    *os << guide.file;
}

class QuickStart : public ::testing::TestWithParam<Guide> {};

TEST_P(QuickStart, WorksAsWritten)
{
    const Guide &guide = GetParam();
    std::string why;
    std::string block = quick_start(guide, why);
    ASSERT_FALSE(block.empty()) << why;
    ASSERT_NE(block.find("8631"), std::string::npos) << "the block names no port 8631 to replace:\n" << block;
    block = replace_all(block, "8631", std::to_string(apptest::free_port()));

    // A checkout as the block sees it: build/ with the application.
    cupsenv::TempDir dir("quick-start");
    std::string home = dir / "home", script = dir / "quick-start.sh";
    cupsenv::make_dir(dir / "build");
    fs::create_symlink(apptest::shared_app_binary(), dir / "build/veldprint-printer-app");
    cupsenv::make_dir(home + "/tmp");
    apptest::give_to_server(home);
    apptest::give_to_server(home + "/tmp");
    cupsenv::write_text(script, block);

    Session session(dir.path(), home, script);
    std::string ended = session.wait(300);
    ASSERT_EQ(ended, "") << "the quick start of " << guide.file << " failed; it said:\n"
                         << session.output() << "\nthe block:\n"
                         << block;
    EXPECT_NE(session.output().find("Test page printed."), std::string::npos) << session.output();

    // The test print, once whole: the two-sided test page, back first.
    std::string file;
    cupsenv::Printed printed;
    bool whole = apptest::wait_for(
        [&] {
            file = only_file(home + "/oakt-out");
            if (file.empty())
                return false;
            printed = cupsenv::decode_stream(cupsenv::read_bytes(file));
            return printed.problems.empty() && printed.stream.docs.size() == 2;
        },
        120);
    ASSERT_TRUE(whole) << (file.empty() ? "no single file in ~/oakt-out"
                                        : file + ": " +
                                              (printed.problems.empty()
                                                   ? std::to_string(printed.stream.docs.size()) + " documents"
                                                   : printed.problems.front()))
                       << "\n"
                       << session.output();
    for (const oakt::Document &doc : printed.stream.docs)
        EXPECT_EQ(doc.duplex, 1u);
    EXPECT_EQ(printed.pages.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Guides, QuickStart, ::testing::ValuesIn(guides),
                         [](const ::testing::TestParamInfo<Guide> &info) {
                             std::string name;
                             for (const char *c = info.param.file; *c; c++)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
