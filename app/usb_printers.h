// USB printers set up when first seen: once the server runs, with its saved
// printers loaded, each USB printer whose IEEE-1284 device ID the driver
// recognises and that no printer prints to yet is added, named after its
// description.
#ifndef VELDPRINT_APP_USB_PRINTERS_H
#define VELDPRINT_APP_USB_PRINTERS_H

#include <string>
#include <vector>

#include <pappl/pappl.h>

namespace veldapp {

// A USB device as PAPPL lists it.
struct UsbDevice {
    std::string info;       // its description ("Veldran OAKT Printer")
    std::string uri;        // usb://MAKE/MODEL?serial=...
    std::string device_id;  // its IEEE-1284 device ID
};

// What becomes of a device found.
struct UsbDecision {
    enum class Kind { Add, AlreadyAdded, NotOurs };
    Kind kind;
    const char *driver;  // the model to add it with, for Add
};

// Decides for one device, given the device URIs of the printers there are.
UsbDecision decide_usb_device(const UsbDevice &device, const std::vector<std::string> &printer_uris);

// A name for the device's printer: its description (or "USB Printer"),
// with " 2", " 3", ... when a printer has that name already (PAPPL compares
// names without case).
std::string usb_printer_name(const std::string &info, const std::vector<std::string> &names);

// Looks for USB printers once the system runs and adds the new ones.
void add_usb_printers_at_start(pappl_system_t *system);

}  // namespace veldapp

#endif
