// A printer deleted while it prints.
//
// Fault (PAPPL 1.3.1): Delete-Printer on a printer that prints marks it, and
// the job's end (finish_job) deletes it with papplPrinterDelete, which frees
// the printer without closing its device: a file stays open, a socket stays
// connected, for the life of the server.  finish_job then goes on reading
// the printer it has just freed.
//
// The guard: on a job's thread, papplPrinterDelete only notes the printer;
// once PAPPL's job code has returned, the device the job printed on is
// closed and the printer deleted.  Elsewhere (the web page, an idle printer)
// the call goes straight through.
// Test: AppTrouble.DeletePrinterWhilePrinting (tests/app/trouble_test.cpp).
#include <dlfcn.h>

#include "pappl_guards.h"

namespace {

using PrinterDelete = void (*)(pappl_printer_t *);

PrinterDelete real_delete()
{
    static const PrinterDelete real = reinterpret_cast<PrinterDelete>(dlsym(RTLD_NEXT, "papplPrinterDelete"));
    return real;
}

// What this thread's job has to leave behind.
struct JobThread {
    int depth = 0;                       // JobThreadScopes open on the thread
    pappl_device_t *device = nullptr;    // the device the job printed on
    pappl_printer_t *deleted = nullptr;  // a printer deleted meanwhile
};

thread_local JobThread this_thread;

}  // namespace

extern "C" void papplPrinterDelete(pappl_printer_t *printer)
{
    if (this_thread.depth > 0 && !this_thread.deleted) {
        this_thread.deleted = printer;
        return;
    }
    real_delete()(printer);
}

namespace veldapp {

void note_job_device(pappl_device_t *device)
{
    if (this_thread.depth > 0)
        this_thread.device = device;
}

JobThreadScope::JobThreadScope()
{
    if (this_thread.depth++ == 0) {
        this_thread.device = nullptr;
        this_thread.deleted = nullptr;
    }
}

JobThreadScope::~JobThreadScope()
{
    if (--this_thread.depth > 0)
        return;
    pappl_printer_t *deleted = this_thread.deleted;
    pappl_device_t *device = this_thread.device;
    this_thread.deleted = nullptr;
    this_thread.device = nullptr;
    if (!deleted)
        return;
    if (device) {
        papplLogPrinter(deleted, PAPPL_LOGLEVEL_DEBUG, "Closing the device of the deleted printer.");
        papplDeviceClose(device);
    }
    real_delete()(deleted);
}

bool deleted_printer_ready(std::string &why)
{
    if (!real_delete() || dlsym(RTLD_DEFAULT, "papplPrinterDelete") != reinterpret_cast<void *>(&papplPrinterDelete)) {
        why = "papplPrinterDelete of libpappl cannot be guarded";
        return false;
    }
    return true;
}

bool pappl_guards_ready(std::string &why)
{
    return one_job_per_printer_ready(why) && deleted_printer_ready(why) && printer_access_ready(why);
}

}  // namespace veldapp
