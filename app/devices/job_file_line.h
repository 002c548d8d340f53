// The line a file: printer logs when a job starts to print: the file the
// job goes to.  A job's file is found in the log by it (the tests do).
#ifndef VELDPRINT_JOB_FILE_LINE_H
#define VELDPRINT_JOB_FILE_LINE_H

#include <string>

namespace veldapp {

// The line as a printf format of the job id and the file.  It is the format
// PAPPL's log is given, not an argument: PAPPL escapes the quotes of its
// arguments.
constexpr char job_file_format[] = "Job %d prints to the file '%s'.";

// The file of the first such line of the printer's in a PAPPL log, "" when
// there is none.  PAPPL starts a printer's lines with "[Printer NAME] ".
inline std::string job_file_in_log(const std::string &log, const std::string &printer, int job_id)
{
    const std::string line = job_file_format;
    size_t id = line.find("%d"), file = line.find("%s");
    std::string start =
        "[Printer " + printer + "] " + line.substr(0, id) + std::to_string(job_id) + line.substr(id + 2, file - id - 2);
    std::string end = line.substr(file + 2) + "\n";
    size_t at = log.find(start);
    if (at == std::string::npos)
        return "";
    at += start.size();
    size_t stop = log.find(end, at);
    return stop == std::string::npos ? "" : log.substr(at, stop - at);
}

}  // namespace veldapp

#endif
