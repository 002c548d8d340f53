// The Security page's forms as an administrator's browser posts them: the
// controls the page names, each with its chosen option, and what the
// server keeps of them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app_server.h"

namespace {

using apptest::AppServer;

// A select of a web form as a browser reads it: its options and the one
// selected ("" for none, the first option, "None").
struct Select {
    std::vector<std::string> options;
    std::string selected;
};

// The select a page names `name`; false when the page has no control of
// that name, so that a browser would send nothing for it.
bool find_select(const std::string &page, const std::string &name, Select &select)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("<select name=\"" + name + "\"[^>]*>([\\s\\S]*?)</select>")))
        return false;
    std::string options = m[1];
    std::regex option("<option( value=\"([^\"]*)\")?( selected)?>([^<]*)</option>");
    select = Select{};
    for (auto it = std::sregex_iterator(options.begin(), options.end(), option); it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[1].matched ? std::string((*it)[2]) : std::string((*it)[4]);
        select.options.push_back(value);
        if ((*it)[3].matched)
            select.selected = value;
    }
    return true;
}

// The Security page's Users form, posted as a browser posts it: every
// control the form names with its chosen option.  PAPPL wrote its two
// selects without "name=", so a browser sent neither group and "Save
// Changes" saved nothing.  A print group is saved for the server and its
// printer, shown again and kept in the saved state; "None" takes it away.
TEST(AppWebSecurity, UsersFormSavesThePrintGroup)
{
    AppServer server("users-form", {}, {"server-options=no-tls,web-security"});
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    std::string state_file = server.dir() + "/state/veldprint-printer-app.state";
    int status = 0;
    std::string page = server.web("/security", status);
    ASSERT_EQ(status, 200) << page;
    Select admin, print;
    ASSERT_TRUE(find_select(page, "admin_group", admin)) << "the Users form has no control named admin_group:\n"
                                                         << page;
    ASSERT_TRUE(find_select(page, "print_group", print)) << "the Users form has no control named print_group:\n"
                                                         << page;
    EXPECT_EQ(admin.selected, "lpadmin");
    EXPECT_EQ(print.selected, "");
    // A group of this machine other than the admin group.
    std::string group;
    for (const std::string &option : print.options)
        if (!option.empty() && option != admin.selected && group.empty())
            group = option;
    ASSERT_FALSE(group.empty()) << "no group to choose";

    for (const std::string &chosen : {group, std::string()}) {
        SCOPED_TRACE(chosen.empty() ? "None" : chosen);
        std::string session = server.form_session("/security");
        ASSERT_FALSE(session.empty()) << "no form on /security";
        page = server.web("/security", status,
                          {"--data-urlencode", "session=" + session, "--data-urlencode",
                           "admin_group=" + admin.selected, "--data-urlencode", "print_group=" + chosen});
        EXPECT_EQ(status, 200);
        EXPECT_NE(page.find("Group changes saved."), std::string::npos) << page;
        page = server.web("/security", status);
        ASSERT_TRUE(find_select(page, "print_group", print)) << page;
        EXPECT_EQ(print.selected, chosen) << "the page shows another print group than the one saved";
        ASSERT_TRUE(find_select(page, "admin_group", admin)) << page;
        EXPECT_EQ(admin.selected, "lpadmin");
        // The server saves its state within seconds of a change.
        auto saved = [&] {
            std::string state = cupsenv::read_text(state_file);
            bool server_group = state.find("DefaultPrintGroup " + chosen + "\n") != std::string::npos;
            bool printer_group = state.find("\nPrintGroup " + chosen + "\n") != std::string::npos;
            return chosen.empty() ? state.find("PrintGroup") == std::string::npos && !state.empty()
                                  : server_group && printer_group;
        };
        EXPECT_TRUE(apptest::wait_for(saved, 30)) << cupsenv::read_text(state_file);
    }
    EXPECT_TRUE(server.running()) << server.log();
}

}  // namespace
