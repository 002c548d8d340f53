// The server's settings, held for the life of the process.
#include "server_options.h"

namespace veldapp {

namespace {

std::string &output_directory()
{
    static std::string dir;
    return dir;
}

}  // namespace

const std::string &file_output_directory()
{
    return output_directory();
}

void set_file_output_directory(const std::string &dir)
{
    output_directory() = dir;
}

}  // namespace veldapp
