// The line a file: printer logs when a job starts to print: the file the
// job goes to.  A job's file is found in the log by it (the tests do).
#ifndef VELDPRINT_JOB_FILE_LINE_H
#define VELDPRINT_JOB_FILE_LINE_H

#include <string>

namespace veldapp {

inline std::string job_file_line_start(int job_id)
{
    return "Job " + std::to_string(job_id) + " prints to the file '";
}

inline const char *job_file_line_end()
{
    return "'.";
}

inline std::string job_file_line(int job_id, const std::string &file)
{
    return job_file_line_start(job_id) + file + job_file_line_end();
}

// The file of the first such line of the printer's in a PAPPL log, "" when
// there is none.  PAPPL starts a printer's lines with "[Printer NAME] ".
inline std::string job_file_in_log(const std::string &log, const std::string &printer, int job_id)
{
    std::string start = "[Printer " + printer + "] " + job_file_line_start(job_id);
    size_t at = log.find(start);
    if (at == std::string::npos)
        return "";
    at += start.size();
    size_t end = log.find(std::string(job_file_line_end()) + "\n", at);
    return end == std::string::npos ? "" : log.substr(at, end - at);
}

}  // namespace veldapp

#endif
