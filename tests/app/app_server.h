// The printer application as the tests run it: a server of its own on
// 127.0.0.1 and a free port, with private state, spool and output folders,
// printers on file: devices in the output folder, jobs sent with ipptool, and each job's output read back
// once the server has closed it.
#ifndef VELDPRINT_APP_SERVER_H
#define VELDPRINT_APP_SERVER_H

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "cups_env.h"

namespace apptest {

// A free TCP port on the loopback address, as the kernel hands one out.
using cupsenv::free_port;

// What a job ended as, and its output.
struct JobResult {
    int id = 0;
    std::string state;  // "completed", "canceled", "aborted", or "" when it never ended
    std::vector<uint8_t> output;
};

// The application as the tests run it: the build's, or with
// VELDPRINT_INSTALL_ROOT (see cups_env.h) the one the Debian package
// installs below that root.
std::string app_binary();

// app_binary() where users other than the test's may run it.  As root the
// server and the clients of other users run from a copy in a folder of its
// own under /tmp: the build may lie in a folder only root can enter (a
// checkout in root's home folder).
std::string shared_app_binary();

// The user the tests' servers run as: nobody as root, else the test's own.
uid_t server_uid();

// Makes a file or folder the server's, so that it may write it.
void give_to_server(const std::string &path);

class AppServer {
public:
    // Starts the server; as root it runs as nobody, so that PAPPL keeps its
    // state and socket in our folders instead of /var/lib and /run.
    // `wrapper` runs the server under another program (valgrind).  `options`
    // are server options (NAME=VALUE) in place of the tests' own: by default
    // it listens on 127.0.0.1 ("listen-hostname=" for the application's
    // default; an IPv4 address given there is the one the tests reach it
    // at) and file: printers write below dir()/output.
    // `program` replaces shared_app_binary().
    explicit AppServer(const std::string &tag, const std::vector<std::string> &wrapper = {},
                       const std::vector<std::string> &options = {}, const std::string &program = "");
    ~AppServer();
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    bool running() const;
    // Stops the server with SIGTERM, as a service manager does: true when it
    // ended within `seconds`; else it is killed.  `thread`, one of
    // threads(), takes the signal in place of the one the kernel picks.
    bool stop(int seconds, pid_t thread = 0);
    // The server's threads, its main one (pid()) among them.
    std::vector<pid_t> threads() const;
    // Starts the stopped server again on the same folders (a new port);
    // false with the reason in trouble().
    bool restart();
    // The server's process, for a look at its children.
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // The server's local (domain) socket, and a URI that reaches it.
    std::string socket_path() const;
    std::string socket_uri() const;
    const std::string &dir() const { return dir_.path(); }
    // The IPv4 address the tests reach the server at.
    const std::string &host() const { return host_; }
    std::string base_uri() const { return "ipp://" + host_ + ":" + std::to_string(port_); }
    std::string printer_uri(const std::string &printer) const { return base_uri() + "/ipp/print/" + printer; }
    std::string web_url(const std::string &path) const
    {
        return "http://" + host_ + ":" + std::to_string(port_) + path;
    }
    // What the server wrote and logged, after how it ended when it has.
    std::string log() const;
    // The last `lines` lines of log(), for a failure that needs what the
    // server was doing last (a job that never ended).
    std::string log_end(size_t lines = 40) const;
    // A sanitizer's report in what the server wrote, "" when none.
    std::string sanitizer_report() const;
    // Why the server is not up, for a failed start: how it ended, or that it
    // did not answer, and what it wrote.
    const std::string &trouble() const { return trouble_; }

    // Adds a printer on a file: device writing one file per job into its
    // own folder below the output folder.
    bool add_printer(const std::string &name, const std::string &driver, std::string &why);
    // Adds a printer on any device URI.
    bool add_printer_on(const std::string &name, const std::string &driver, const std::string &device_uri,
                        std::string &why);
    // Runs a sub-command of the application against this server (through
    // its local socket when it has an authentication service or listens
    // on another address than loopback, where a client is another host's).
    proc::Result subcommand(const std::vector<std::string> &args) const;

    // Sends a document with Print-Job and the given job attributes (ipptool
    // ATTR lines such as "keyword media iso_a4_210x297mm"); the job id, or 0
    // with ipptool's output in `why`.
    int submit(const std::string &printer, const std::string &file, const std::string &format,
               const std::vector<std::string> &attributes, std::string &why, const std::string &job_name = "");
    // Waits for the job to end and its output file to be closed.  The file
    // is the one the printer's log names; `job_name`.oakt when it names none.
    JobResult wait_job(const std::string &printer, int job_id, const std::string &job_name, int seconds = 300);
    // The file the server says the printer's job printed to, or "".
    std::string job_file(const std::string &printer, int job_id) const;
    // submit and wait_job together; a unique job name is made up.
    JobResult print(const std::string &printer, const std::string &file, const std::string &format,
                    const std::vector<std::string> &attributes, std::string &why);

    // The job's state keyword as the server reports it.
    std::string job_state(const std::string &printer, int job_id) const;
    // Every job the printer has had, as (job id, job name), oldest first.
    std::vector<std::pair<int, std::string>> jobs(const std::string &printer) const;
    // A job attribute's value as ipptool shows it ("" when absent).
    std::string job_attribute(const std::string &printer, int job_id, const std::string &name) const;
    // The job's job-state-message, "" when it has none.
    std::string job_message(const std::string &printer, int job_id) const;
    // Cancel-Job; true when the server accepted it.
    bool cancel_job(const std::string &printer, int job_id) const;
    // curl against the server's web interface: the body, and the HTTP
    // status in `status`.  The cookies of one session are kept unless
    // `cookies` is false; `curl_args` come before the URL.
    std::string web(const std::string &path, int &status, const std::vector<std::string> &curl_args = {},
                    bool cookies = true) const;
    // The form token of a page, as the browser gets it with the page; "" when
    // the page has none.
    std::string form_session(const std::string &path) const;
    // Runs an ipptool test file text against a URI; ipptool's result.
    proc::Result ipptool(const std::string &uri, const std::string &test_text,
                         const std::vector<std::string> &extra = {}) const;
    // True when the printer has no job left to print.
    bool printer_idle(const std::string &printer) const;
    // The one job file in the printer's folder once the server has closed
    // it; false when there is not exactly one.
    bool settled_output(const std::string &printer, std::vector<uint8_t> &bytes) const;
    // Every job file in the printer's folder, each once the server has closed it.
    std::vector<std::vector<uint8_t>> settled_outputs(const std::string &printer) const;
    // The one folder file: printers may write into (-o output-directory).
    std::string output_root() const { return dir_ / "output"; }
    // Where the printer's job files go.
    std::string output_dir(const std::string &printer) const { return output_root() + "/" + printer; }

private:
    std::string start();
    bool file_open_by_server(const std::string &path) const;

    cupsenv::TempDir dir_;
    std::string trouble_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    pid_t pid_ = -1;
    int jobs_named_ = 0;
    // The server's wait status once running() has seen it end.
    mutable std::atomic<bool> ended_{false};
    mutable std::atomic<int> end_status_{0};
    void fail_on_sanitizer_report() const;
    std::string program_;
    std::vector<std::string> wrapper_;
    std::vector<std::string> options_;
};

// An ipptool test of one request: OPERATION with the attributes every
// request starts with (charset, natural language, and `target`, the
// printer-uri or system-uri, as $uri), then `lines`: ipptool lines (ATTR,
// GROUP, FILE, STATUS, EXPECT, DISPLAY, ...), each ending in a line end.
std::string ipp_test(const std::string &operation, const std::string &lines, const std::string &target = "printer-uri");

// The ipptool test that sends a document ($filename) with Print-Job and
// the given job attributes (no document-format when `format` is ""), and the job id ipptool shows for it (0 with its
// output in `why`).
std::string print_job_request(const std::string &format, const std::vector<std::string> &attributes,
                              const std::string &job_name);
int printed_job_id(const proc::Result &ipptool_result, std::string &why);

// The body of a curl run that printed the HTTP status last ("-w
// '\n%{http_code}'"), and the status.
std::string http_answer(const proc::Result &r, int &status);

// The OAKT stream with every TIME record's payload zeroed: two streams made
// at different moments compare equal when nothing else differs.
std::vector<uint8_t> without_time(const std::vector<uint8_t> &stream);

}  // namespace apptest

#include "app_server_wait.h"

#endif
