// Runs a filter as a real child process, as the CUPS scheduler would.
#ifndef VELDPRINT_PROCESS_H
#define VELDPRINT_PROCESS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace proc {

struct Options {
    std::vector<std::string> args;                            // argv[1] onwards
    std::vector<std::pair<std::string, std::string>> setenv;  // added to the environment
    std::vector<std::string> unsetenv;                        // removed from it
    std::vector<uint8_t> input;                               // written to a pipe on standard input
    std::string input_file;                                   // or: standard input from this file
    bool hold_input_open = false;                             // keep the pipe open after `input` is written
    std::string stdout_file;                                  // standard output to this file (e.g. /dev/full)
    bool close_stdout_early = false;                          // a printer that goes away: close the pipe at once
    std::string sigterm_when;                                 // send SIGTERM when stderr first contains this
    int sigterm_after_ms = 0;                                 // or: send SIGTERM this long after the start
    bool sigterm_when_input_waits = false;                    // or: once it waits in read() or poll() for its input
    std::vector<uint8_t> input_after_sigterm;                 // written after the signal, then input closes
    uint64_t address_space_limit = 0;                         // RLIMIT_AS in bytes, 0 for none
    uint64_t file_size_limit = 0;                             // RLIMIT_FSIZE in bytes, 0 for none
    int timeout_ms = 60000;
};

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it
    bool timed_out = false;
    bool wait_unobservable = false;  // /proc/PID/syscall could not show where it waits
    std::vector<uint8_t> out;
    std::string err;
};

Result run(const std::string &program, const Options &options);

// The standard five filter arguments, plus a file name when given.
std::vector<std::string> filter_args(const std::string &file = "");

}  // namespace proc

#endif
