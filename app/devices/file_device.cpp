// The file: scheme.  A printer writes only below the output folder the
// administrator chose: the URI's path is walked from that folder one name at
// a time with O_NOFOLLOW, so neither "..", nor a symbolic link, nor a second
// name of a file elsewhere (a hard link) leads out of it.
//
// file:///DIR?ext=EXT   one new file per job in DIR, named after the job
// file:///DIR/NAME      every job appended to the one file NAME
//
// A job's file name is its job name made safe (letters, digits, '-', '_',
// '.', no leading dot), cut to MaxBaseBytes, with "-2", "-3", ... when the
// name is taken; files are created with O_EXCL and never truncated, and a
// job's own file is removed again when the job wrote nothing to it.  A
// device that cannot write never fails to open: PAPPL would stop the printer
// and retry for ever.  It opens empty and the job fails with the reason.
//
// It replaces PAPPL 1.3.1's file: scheme, which writes wherever the server
// may (following links, truncating existing files), names files after the
// raw job name (a 255-byte name stops the printer for good; nameless jobs
// overwrite one Untitled file).  Tests:
// AppDevices.FileOutsideTheOutputFolderIsRefused,
// AppDevices.FileRefusedAtPrintTimeAndAppended,
// AppDevices.JobNamesMakeDistinctFiles.
#include "device_data.h"
#include "job_file_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../server_folders.h"

namespace veldapp {

namespace {

// Bytes of the job name kept in a file name; with the number and extension
// it stays far below the 255 bytes a name may have.
const size_t MaxBaseBytes = 100;
const size_t MaxExtBytes = 16;
// Numbered names tried after the plain one.
const int MaxNumbered = 9999;
const mode_t FileMode = 0640;

bool safe_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Letters, digits, '-', '_' and '.' of `text`, others as '_', no leading
// dot, at most `limit` bytes; `fallback` when nothing is left.
std::string safe_name(const char *text, size_t limit, const char *fallback)
{
    std::string name;
    for (const char *p = text ? text : ""; *p && name.size() < limit; p++)
        name += safe_char(*p) ? *p : '_';
    if (!name.empty() && name[0] == '.')
        name[0] = '_';
    return name.empty() ? fallback : name;
}

// The folder named by `root` without trailing slashes.
std::string trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The part of `path` below `root`, or false when it is not below it.
bool below(const std::string &path, const std::string &root, std::string &rest)
{
    if (root == "/") {
        rest = path.substr(1);
        return path[0] == '/';
    }
    if (path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() == root.size()) {
        rest.clear();
        return true;
    }
    if (path[root.size()] != '/')
        return false;
    rest = path.substr(root.size() + 1);
    return true;
}

// Where a file: URI writes, opened below the output folder.
struct Target {
    Fd folder;                  // the folder the job's file goes in
    std::string leaf;           // the one file of a file URI; "" for a folder URI
    std::string ext;            // extension of the files of a folder URI
    std::string shown;          // the path, for messages
    bool folder_asked = false;  // the URI gave an extension: a folder is meant
    int error = EACCES;         // why it was refused, as errno: not allowed, or what the system said
};

// Takes the path and the ?ext= option from a file: URI of this host; false
// with the reason for any other URI.
bool parse_file_uri(const char *uri, Target &t, std::string &resource, std::string &why)
{
    char scheme[32], userpass[256], host[256], path[1024];
    int port = 0;
    if (!uri || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host,
                                sizeof host, &port, path, sizeof path) < HTTP_URI_STATUS_OK) {
        why = format("Bad device URI '%s'.", uri ? uri : "");
        return false;
    }
    if (host[0] && strcmp(host, "localhost") != 0) {
        why = format("The file: URI '%s' names another host; file: printers write on this one.", uri);
        return false;
    }
    t.ext = "prn";
    if (char *options = strchr(path, '?')) {
        *options++ = '\0';
        if (strncmp(options, "ext=", 4) == 0) {
            t.ext = safe_name(options + 4, MaxExtBytes, "prn");
            t.folder_asked = true;
        }
    }
    resource = path;
    t.shown = resource;
    return true;
}

// The path's part below the output folder (`root`, as configured or as its
// real path); false with the reason when there is no folder or the path is
// outside it.
bool confine_to_output_folder(const std::string &resource, std::string &root, std::string &rest, std::string &why)
{
    const std::string &configured = file_output_directory();
    if (configured.empty()) {
        why = "No output folder is configured for file: printers (-o output-directory=DIR).";
        return false;
    }
    root = trimmed(configured);
    bool absolute = !resource.empty() && resource[0] == '/';
    bool inside = absolute && below(resource, root, rest);
    if (!inside && absolute) {
        char real[PATH_MAX];
        if (realpath(root.c_str(), real))
            inside = below(resource, trimmed(real), rest);
    }
    if (!inside) {
        why = format("'%s' is outside the output folder '%s': file: printers write only into that folder "
                     "(-o output-directory=DIR).",
                     resource.c_str(), root.c_str());
        return false;
    }
    return true;
}

// The names of the path below the output folder, empty ones dropped; false
// with the reason when one is "." or "..".
bool path_names(const std::string &resource, const std::string &root, const std::string &rest,
                std::vector<std::string> &names, std::string &why)
{
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string name = rest.substr(start, end - start);
        if (name == "." || name == "..") {
            why = format("'%s' contains '%s': file: printers write only into the output folder '%s'.", resource.c_str(),
                         name.c_str(), root.c_str());
            return false;
        }
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return true;
}

// Opens the folder that holds the last name, one folder at a time from the
// output folder, through no symbolic link.
bool walk_to_last_folder(const std::string &resource, const std::string &root, const std::vector<std::string> &names,
                         Target &t, Fd &folder, std::string &why)
{
    folder.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        t.error = errno;
        why = format("The output folder '%s' cannot be opened: %s.", root.c_str(), strerror(errno));
        return false;
    }
    for (size_t i = 0; i + 1 < names.size(); i++) {
        Fd next(openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            bool link = errno == ELOOP || errno == ENOTDIR;
            t.error = link ? EACCES : errno;
            why = link
                      ? format("'%s': '%s' is a symbolic link or not a folder.", resource.c_str(), names[i].c_str())
                      : format("'%s': '%s' cannot be opened: %s.", resource.c_str(), names[i].c_str(), strerror(errno));
            return false;
        }
        folder = std::move(next);
    }
    return true;
}

// What the last name is: a file to be created, a folder, or a regular file
// of one name; anything else is refused.
bool classify_last_name(const std::string &resource, const std::string &last, Fd &folder, Target &t, std::string &why)
{
    struct stat st;
    if (fstatat(folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || t.folder_asked) {
            t.error = errno;
            why = format("'%s' cannot be examined: %s.", resource.c_str(), strerror(errno));
            return false;
        }
        t.folder = std::move(folder);  // a file to be created
        t.leaf = last;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        t.folder.reset(openat(folder.get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!t.folder.valid()) {
            t.error = errno == ELOOP ? EACCES : errno;
            why = format("The folder '%s' cannot be opened: %s.", resource.c_str(), strerror(errno));
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        why = format("'%s' is %s; file: printers write only into folders and regular files of the output "
                     "folder, not through links.",
                     resource.c_str(), S_ISLNK(st.st_mode) ? "a symbolic link" : "neither a folder nor a regular file");
        return false;
    }
    if (st.st_nlink != 1) {
        why = format("'%s' has other names (hard links); file: printers append only to a file of one name.",
                     resource.c_str());
        return false;
    }
    t.folder = std::move(folder);
    t.leaf = last;
    return true;
}

// Walks the URI's path from the output folder; false with the reason when
// it names nothing a printer may write.  Creates nothing.
bool resolve(const char *uri, Target &t, std::string &why)
{
    std::string resource, root, rest;
    std::vector<std::string> names;
    Fd folder;
    if (!parse_file_uri(uri, t, resource, why) || !confine_to_output_folder(resource, root, rest, why) ||
        !path_names(resource, root, rest, names, why) || !walk_to_last_folder(resource, root, names, t, folder, why))
        return false;
    if (names.empty()) {
        t.folder = std::move(folder);
        return true;
    }
    return classify_last_name(resource, names.back(), folder, t, why);
}

// Appends to the one file of a file URI, created when missing.  The file
// must be a regular file of one name once open.
Fd open_for_append(const Target &t, std::string &why)
{
    Fd fd(openat(t.folder.get(), t.leaf.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 FileMode));
    struct stat st;
    if (!fd.valid()) {
        why = format("'%s' cannot be opened: %s.", t.shown.c_str(), strerror(errno));
        return fd;
    }
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = format("'%s' is not a regular file of one name.", t.shown.c_str());
        return Fd();
    }
    fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

// A new file for the job in the folder of a folder URI; never one that
// exists.
Fd create_job_file(const Target &t, const char *job_name, std::string &name, std::string &why)
{
    std::string base = safe_name(job_name, MaxBaseBytes, "Untitled");
    for (int n = 1; n <= MaxNumbered + 1; n++) {
        name = base + (n > 1 ? "-" + std::to_string(n) : "") + "." + t.ext;
        Fd fd(openat(t.folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode));
        if (fd.valid() || errno != EEXIST) {
            if (!fd.valid())
                why = format("'%s' cannot be created in '%s': %s.", name.c_str(), t.shown.c_str(), strerror(errno));
            return fd;
        }
    }
    why =
        format("'%s' already holds %d files named after the job '%s'.", t.shown.c_str(), MaxNumbered + 1, base.c_str());
    return Fd();
}

class FileDevice final : public DeviceData {
public:
    FileDevice(const char *uri, const char *job_name)
    {
        Target t;
        if (!resolve(uri, t, failure_))
            return;
        if (t.leaf.empty()) {
            std::string name;
            fd_ = create_job_file(t, job_name, name, failure_);
            shown_ = t.shown + "/" + name;
            if (fd_.valid()) {
                created_ = name;
                folder_ = std::move(t.folder);
            }
        } else {
            fd_ = open_for_append(t, failure_);
            shown_ = t.shown;
        }
    }

    // A file that cannot be written never will be by waiting.
    Readiness start_job(pappl_job_t *job, std::string &why) override
    {
        if (!fd_.valid()) {
            why = failure_;
            return Readiness::Never;
        }
        // Job ids count per printer: the printer's line names the job's file.
        papplLogPrinter(papplJobGetPrinter(job), PAPPL_LOGLEVEL_INFO, job_file_format, papplJobGetID(job),
                        shown_.c_str());
        return Readiness::Ready;
    }

    // A job that printed nothing leaves no file of its own behind.
    ~FileDevice() override
    {
        struct stat mine, named;
        if (created_.empty() || written_ || fstat(fd_.get(), &mine) != 0 ||
            fstatat(folder_.get(), created_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino || named.st_size != 0)
            return;
        unlinkat(folder_.get(), created_.c_str(), 0);
    }

    pappl_preason_t failure_reason() const override { return PAPPL_PREASON_OTHER; }

    const std::string &failure() const { return failure_; }

    // Every byte, or -1.
    ssize_t write(const void *buffer, size_t bytes)
    {
        if (!fd_.valid()) {
            errno = EACCES;
            return -1;
        }
        const char *p = static_cast<const char *>(buffer);
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = ::write(fd_.get(), p + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            done += static_cast<size_t>(n);
            written_ = true;
        }
        return static_cast<ssize_t>(bytes);
    }

private:
    Fd fd_;
    Fd folder_;            // the folder of the job's own file
    std::string created_;  // the job's own file, made for it; "" when appending
    bool written_ = false;
    std::string failure_, shown_;
};

FileDevice *file_device(pappl_device_t *device)
{
    return static_cast<FileDevice *>(device_data(device));
}

// Opens, or records why the job cannot print; see the file's comment.
bool file_open(pappl_device_t *device, const char *uri, const char *job_name)
{
    FileDevice *data = new (std::nothrow) FileDevice(uri, job_name);
    if (!data) {
        papplDeviceError(device, "Not enough memory to open '%s'.", uri);
        return false;
    }
    if (!data->failure().empty())
        papplDeviceError(device, "%s", data->failure().c_str());
    papplDeviceSetData(device, static_cast<DeviceData *>(data));
    return true;
}

void file_close(pappl_device_t *device)
{
    delete file_device(device);
    papplDeviceSetData(device, nullptr);
}

ssize_t file_write(pappl_device_t *device, const void *buffer, size_t bytes)
{
    FileDevice *data = file_device(device);
    return data ? data->write(buffer, bytes) : -1;
}

}  // namespace

bool file_uri_allowed(const char *uri, std::string &why, int &error)
{
    Target t;
    if (resolve(uri, t, why))
        return true;
    error = t.error;
    return false;
}

void add_file_scheme()
{
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, file_open, file_close, nullptr, file_write, nullptr,
                         nullptr);
}

}  // namespace veldapp
