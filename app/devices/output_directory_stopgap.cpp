// Stopgap until the server's options are read by its system callback: the
// output folder from this process's own command line.
#include "../server_options.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace veldapp {

namespace {

// The value of `-o NAME=VALUE` on the command line, or "".
std::string command_line_option(const std::vector<std::string> &args, const std::string &name)
{
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-o" && args[i + 1].compare(0, name.size() + 1, name + "=") == 0)
            return args[i + 1].substr(name.size() + 1);
    return "";
}

std::string output_directory_from_command_line()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::string dir = command_line_option(args, "output-directory");
    if (dir.empty()) {
        std::string spool = command_line_option(args, "spool-directory");
        dir = (spool.empty() ? std::string("/var/spool/veldprint-printer-app") : spool) + "/output";
        mkdir(dir.c_str(), 0700);
    }
    return dir;
}

}  // namespace

const std::string &file_output_directory()
{
    static const std::string dir = output_directory_from_command_line();
    return dir;
}

}  // namespace veldapp
