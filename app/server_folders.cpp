// The server's settings, held for the life of the process.
#include "server_folders.h"

namespace veldapp {

namespace {

struct Folders {
    std::string spool, output;
};

Folders &folders()
{
    static Folders f;
    return f;
}

}  // namespace

const std::string &file_output_directory()
{
    return folders().output;
}

const std::string &spool_directory()
{
    return folders().spool;
}

void set_server_folders(const std::string &spool, const std::string &output)
{
    folders() = {spool, output};
}

}  // namespace veldapp
