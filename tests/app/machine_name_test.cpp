// The server's name and the machine's: "-o server-hostname" names the
// server and leaves the machine as it was.  Root only, in namespaces of
// the test's own; skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app_server.h"

namespace {

// "-o server-hostname=NAME" names what the server advertises and answers
// to, and nothing else: a server run as root (as the service is) leaves the
// machine's host name and /etc/hostname as they were.  PAPPL rewrote both,
// and renamed the machine in avahi-daemon.  The server runs in a mount and
// UTS namespace of its own, with files of the test's over /etc/hostname,
// /run (no avahi-daemon to rename) and /var/lib (root's saved state), so
// the machine is safe even from the fault.
TEST(AppMachineName, ServerHostNameLeavesTheMachineAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root's server can rename the machine, and only root makes the "
                        "namespaces that keep this one safe";
    if (cupsenv::find_tool("unshare").empty())
        GTEST_SKIP() << "needs unshare (util-linux)";
    cupsenv::TempDir dir("machine-name");
    for (const char *folder : {"run", "lib", "spool", "output"})
        cupsenv::make_dir(dir / folder);
    const std::string machine = "veld-machine-name";
    cupsenv::write_text(dir / "hostname", machine + "\n");
    std::string port = std::to_string(apptest::free_port());
    const std::string script = R"(set -e
dir=$1 app=$2 port=$3 machine=$4
mount --bind "$dir/hostname" /etc/hostname
mount --bind "$dir/run" /run
mount --bind "$dir/lib" /var/lib
hostname "$machine"
"$app" server -o server-port="$port" -o listen-hostname=127.0.0.1 -o server-hostname=printer.example \
    -o spool-directory="$dir/spool" -o output-directory="$dir/output" -o server-options=no-tls \
    -o log-level=debug -o log-file="$dir/server.log" > "$dir/server.out" 2>&1 &
server=$!
for i in $(seq 300); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
curl -s -o "$dir/page.html" -w '%{http_code}' -H "Host: printer.example:$port" "http://127.0.0.1:$port/" \
    > "$dir/status" || true
hostname > "$dir/machine-after"
kill "$server"
wait "$server" || true
)";
    proc::Result r = cupsenv::run_tool("unshare",
                                       {"--mount", "--uts", "--propagation", "private", "bash", "-c", script, "bash",
                                        dir.path(), apptest::app_binary(), port, machine},
                                       {}, 120000);
    std::string said = std::string(r.out.begin(), r.out.end()) + r.err + cupsenv::read_text(dir / "server.out") +
                       cupsenv::read_text(dir / "server.log");
    ASSERT_EQ(r.status, 0) << said;
    EXPECT_EQ(cupsenv::read_text(dir / "status"), "200") << "the server does not answer to its name:\n" << said;
    EXPECT_EQ(cupsenv::read_text(dir / "machine-after"), machine + "\n") << "the machine's host name changed";
    EXPECT_EQ(cupsenv::read_text(dir / "hostname"), machine + "\n") << "/etc/hostname was rewritten";
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(said.find(mark), std::string::npos) << said;
}

}  // namespace
