// Listing USB printers asks each one for its device ID, which claims its
// interface for a moment: it is done once, at the start, on the main loop
// (a timer), where the printers of the saved state are already there.  A
// printer plugged in later is added by the `autoadd` sub-command or at the
// next start.
#include "usb_printers.h"

#include <algorithm>
#include <ctime>
#include <strings.h>

#include "oakt_driver.h"

namespace veldapp {

namespace {

// The device URIs and names of the printers there are.
struct Known {
    std::vector<std::string> uris, names;
};

bool collect_device(const char *info, const char *uri, const char *device_id, void *data)
{
    static_cast<std::vector<UsbDevice> *>(data)->push_back(
        {info ? info : "", uri ? uri : "", device_id ? device_id : ""});
    return false;  // every device
}

void list_error(const char *message, void *data)
{
    papplLog(static_cast<pappl_system_t *>(data), PAPPL_LOGLEVEL_WARN, "Looking for USB printers: %s", message);
}

void note_printer(pappl_printer_t *printer, void *data)
{
    Known *known = static_cast<Known *>(data);
    const char *uri = papplPrinterGetDeviceURI(printer);
    known->uris.push_back(uri ? uri : "");
    known->names.push_back(papplPrinterGetName(printer));
}

bool same_name(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The timer: lists the USB printers and adds each new one of ours; once.
bool add_usb_printers(pappl_system_t *system, void *)
{
    std::vector<UsbDevice> devices;
    papplDeviceList(PAPPL_DEVTYPE_USB, collect_device, &devices, list_error, system);
    Known known;
    papplSystemIteratePrinters(system, note_printer, &known);
    for (const UsbDevice &device : devices) {
        UsbDecision decision = decide_usb_device(device, known.uris);
        if (decision.kind != UsbDecision::Kind::Add) {
            papplLog(system, PAPPL_LOGLEVEL_DEBUG, "USB device '%s' (%s): %s.", device.info.c_str(), device.uri.c_str(),
                     decision.kind == UsbDecision::Kind::AlreadyAdded ? "a printer prints to it" : "not ours");
            continue;
        }
        std::string name = usb_printer_name(device.info, known.names);
        if (papplPrinterCreate(system, 0, name.c_str(), decision.driver, device.device_id.c_str(),
                               device.uri.c_str())) {
            papplLog(system, PAPPL_LOGLEVEL_INFO, "Added the USB printer '%s' (%s) as '%s' with driver '%s'.",
                     device.info.c_str(), device.uri.c_str(), name.c_str(), decision.driver);
            known.uris.push_back(device.uri);
            known.names.push_back(name);
        } else {
            papplLog(system, PAPPL_LOGLEVEL_ERROR, "The USB printer '%s' (%s) could not be added.", device.info.c_str(),
                     device.uri.c_str());
        }
    }
    return false;
}

}  // namespace

UsbDecision decide_usb_device(const UsbDevice &device, const std::vector<std::string> &printer_uris)
{
    if (std::find(printer_uris.begin(), printer_uris.end(), device.uri) != printer_uris.end())
        return {UsbDecision::Kind::AlreadyAdded, nullptr};
    const char *driver = oakt_autoadd_cb(device.info.c_str(), device.uri.c_str(), device.device_id.c_str(), nullptr);
    if (!driver)
        return {UsbDecision::Kind::NotOurs, nullptr};
    return {UsbDecision::Kind::Add, driver};
}

std::string usb_printer_name(const std::string &info, const std::vector<std::string> &names)
{
    std::string base = info.empty() ? "USB Printer" : info, name = base;
    auto taken = [&](const std::string &candidate) {
        return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return same_name(n, candidate); });
    };
    for (int n = 2; taken(name); n++)
        name = base + " " + std::to_string(n);
    return name;
}

void add_usb_printers_at_start(pappl_system_t *system)
{
    papplSystemAddTimerCallback(system, time(nullptr), 0, add_usb_printers, nullptr);
}

}  // namespace veldapp
