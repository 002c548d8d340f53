// USB printers found at the server's start: which are added, with which
// model, under which name; and the model the auto-add answer picks for a
// device ID, which the `autoadd` sub-command and the start both ask.  The machines the tests run on have no USB bus,
// so the decision is tested with the device IDs and URIs PAPPL would list;
// every server of the other tests runs the look at start and still answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oakt_driver.h"
#include "usb_printers.h"

namespace {

using veldapp::UsbDecision;
using veldapp::UsbDevice;

const char one_sided_uri[] = "usb://Veldran/OAKT%20Printer?serial=A1";

TEST(AppUsb, FoundPrintersAreAddedOnce)
{
    struct Row {
        const char *name;
        UsbDevice device;
        UsbDecision::Kind kind;
        const char *driver;  // for Add
    };
    const std::vector<std::string> printers = {"usb://Veldran/OAKT%20Duplex%20Printer?serial=D9",
                                               "socket://192.0.2.7:9100"};
    const std::vector<Row> rows = {
        {"the one-sided model",
         {"Veldran OAKT Printer", one_sided_uri, "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;"},
         UsbDecision::Kind::Add,
         "oakt"},
        {"the two-sided model",
         {"Veldran OAKT Duplex Printer", "usb://Veldran/OAKT%20Duplex%20Printer?serial=D1",
          "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;"},
         UsbDecision::Kind::Add,
         "oakt_duplex"},
        {"long keys, other case, spaces",
         {"OAKT", "usb://Veldran/OAKT?serial=3", "MANUFACTURER:VELDRAN; MODEL:oakt duplex printer;COMMAND SET:OAKT;"},
         UsbDecision::Kind::Add,
         "oakt_duplex"},
        {"another maker's printer that speaks the stream",
         {"Other Laser", "usb://Other/Laser?serial=9", "MFG:Other;MDL:Laser 1;CMD:PJL,OAKT;"},
         UsbDecision::Kind::Add,
         "oakt"},
        {"a printer of ours already added",
         {"Veldran OAKT Duplex Printer", "usb://Veldran/OAKT%20Duplex%20Printer?serial=D9",
          "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;"},
         UsbDecision::Kind::AlreadyAdded,
         nullptr},
        {"another maker's printer",
         {"HP LaserJet", "usb://HP/LaserJet?serial=X", "MFG:HP;MDL:LaserJet;CMD:PCL,PJL;"},
         UsbDecision::Kind::NotOurs,
         nullptr},
        {"a model of ours by name, without the stream",
         {"Veldran Scanner", "usb://Veldran/Scanner?serial=5", "MFG:Veldran;MDL:Scanner;CMD:ESCL;"},
         UsbDecision::Kind::NotOurs,
         nullptr},
        {"no device ID", {"Unknown", "usb://Unknown/Device?serial=0", ""}, UsbDecision::Kind::NotOurs, nullptr},
        {"a device ID of garbage", {"Odd", "usb://Odd/Device", ";;:;MFG;MDL:;"}, UsbDecision::Kind::NotOurs, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UsbDecision decision = veldapp::decide_usb_device(row.device, printers);
        EXPECT_EQ(decision.kind, row.kind);
        if (row.kind == UsbDecision::Kind::Add) {
            ASSERT_NE(decision.driver, nullptr);
            EXPECT_STREQ(decision.driver, row.driver);
        }
    }
    // Once added, the same device is left alone.
    UsbDevice device = {"Veldran OAKT Printer", one_sided_uri, "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;"};
    std::vector<std::string> after = printers;
    after.push_back(one_sided_uri);
    EXPECT_EQ(veldapp::decide_usb_device(device, after).kind, UsbDecision::Kind::AlreadyAdded);
}

TEST(AppUsb, NamesAreUnique)
{
    struct Row {
        const char *info;
        std::vector<std::string> names;
        const char *name;
    };
    const std::vector<Row> rows = {
        {"Veldran OAKT Printer", {}, "Veldran OAKT Printer"},
        {"Veldran OAKT Printer", {"office"}, "Veldran OAKT Printer"},
        {"Veldran OAKT Printer", {"Veldran OAKT Printer"}, "Veldran OAKT Printer 2"},
        {"Veldran OAKT Printer", {"veldran oakt printer", "Veldran OAKT Printer 2"}, "Veldran OAKT Printer 3"},
        {"", {}, "USB Printer"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(veldapp::usb_printer_name(row.info, row.names), row.name) << row.info;
}

// The auto-add answer for a device ID: the model by its maker and model,
// the one-sided model for another printer that speaks the stream, nothing
// for anything else.
TEST(AppUsb, AutoAddPicksTheModelByDeviceId)
{
    struct Row {
        const char *name;
        const char *device_id;  // null: the device reported none
        const char *driver;     // null: not added
    };
    const Row rows[] = {
        {"the one-sided model", "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;", "oakt"},
        {"the two-sided model", "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;", "oakt_duplex"},
        {"the two-sided model, keys in another order", "CMD:OAKT;MDL:OAKT Duplex Printer;MFG:Veldran;", "oakt_duplex"},
        {"long keys, other case, spaces", "MANUFACTURER:VELDRAN; MODEL:oakt duplex printer;COMMAND SET:OAKT;",
         "oakt_duplex"},
        {"the two-sided model without the closing semicolon", "MFG:Veldran;MDL:OAKT Duplex Printer", "oakt_duplex"},
        {"our maker's model the table does not have, speaking the stream", "MFG:Veldran;MDL:OAKT 9000;CMD:OAKT;",
         "oakt"},
        {"another maker's printer that speaks the stream", "MFG:Other;MDL:Laser 1;CMD:PJL,OAKT;", "oakt"},
        {"another OAKT model by the long command key", "MFG:Other;MDL:Laser 2;COMMAND SET:OAKT;", "oakt"},
        {"the stream among commands spaced after their commas", "MFG:Other;MDL:Laser 3;CMD:PJL, PCL, OAKT;", "oakt"},
        {"commands whose names hold the letters OAKT", "MFG:Other;MDL:Laser 4;CMD:PJL,NOAKTX,OAKTPLUS;", nullptr},
        {"another maker's printer", "MFG:HP;MDL:LaserJet;CMD:PCL,PJL;", nullptr},
        {"our maker's other device", "MFG:Veldran;MDL:Scanner;CMD:ESCL;", nullptr},
        {"our model's name under another maker", "MFG:Other;MDL:OAKT Printer;CMD:PCL;", nullptr},
        {"a maker alone", "MFG:Veldran;", nullptr},
        {"no device ID", nullptr, nullptr},
        {"an empty device ID", "", nullptr},
        {"keys without values", "MFG:;MDL:;CMD:;", nullptr},
        {"no colons at all", "Veldran OAKT Printer", nullptr},
        {"garbage", ";;:;MFG;MDL:;", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const char *driver = veldapp::oakt_autoadd_cb("info", "usb://x/y", row.device_id, nullptr);
        if (!row.driver) {
            EXPECT_EQ(driver, nullptr) << "added as " << driver;
        } else {
            ASSERT_NE(driver, nullptr) << "not added";
            EXPECT_STREQ(driver, row.driver);
        }
    }
}

}  // namespace
