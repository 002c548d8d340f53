// The system's spool folder, where PAPPL keeps job documents.
#ifndef VELDPRINT_APP_SPOOL_FOLDER_H
#define VELDPRINT_APP_SPOOL_FOLDER_H

#include <string>

#include <unistd.h>

#include <pappl/pappl.h>

namespace veldapp {

// PAPPL 1.3.1 has no getter for the spool folder; papplPrinterOpenFile
// names a file in it, and a name that is never opened ("r" of a file not
// there) gives the folder.  Empty when there is none.
inline std::string spool_folder(pappl_printer_t *printer)
{
    char name[1024];
    int fd = papplPrinterOpenFile(printer, name, sizeof name, nullptr, "folder-probe", nullptr, "r");
    if (fd >= 0)
        close(fd);
    std::string path = name;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace veldapp

#endif
