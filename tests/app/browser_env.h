// What the browser tests need: node, chromium (found by scripts/browser-tools
// as the other tools are, on PATH) and playwright-core from npm.
#ifndef VELDPRINT_BROWSER_ENV_H
#define VELDPRINT_BROWSER_ENV_H

#include <string>

#include <gtest/gtest.h>

#include "cups_env.h"

namespace apptest {

struct Browser {
    std::string chromium;  // the browser program
    std::string module;    // playwright-core's folder
};

inline std::string browser_tools(const std::vector<std::string> &args, std::string &why)
{
    proc::Result r = cupsenv::run_tool(std::string(VELDPRINT_SOURCE_DIR) + "/scripts/browser-tools", args, {}, 600000);
    std::string out(r.out.begin(), r.out.end());
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    why = r.err;
    return r.status == 0 ? out : "";
}

// Why the browser cannot run here ("" when it can: `browser.chromium` is
// set): no node or no chromium.
inline std::string browser_missing(Browser &browser)
{
    if (cupsenv::find_tool("node").empty())
        return "node is not installed (scripts/deps installs it)";
    std::string why;
    browser.chromium = browser_tools({"chromium"}, why);
    return browser.chromium.empty() ? why : "";
}

// Installs playwright-core once; false with npm's words in `why`.
inline bool install_playwright(Browser &browser, std::string &why)
{
    browser.module = browser_tools({}, why);
    return !browser.module.empty();
}

// The environment a browser script runs in.
inline std::vector<std::pair<std::string, std::string>> browser_env(const Browser &browser, const std::string &home)
{
    return {{"PLAYWRIGHT_CORE", browser.module}, {"CHROMIUM", browser.chromium}, {"HOME", home}};
}

}  // namespace apptest

// The browser tests' start: skipped with the reason where no browser can
// run, and playwright-core installed where one can.
class AppBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = apptest::browser_missing(browser_);
        if (!missing.empty())
            GTEST_SKIP() << missing;
        std::string npm;
        ASSERT_TRUE(apptest::install_playwright(browser_, npm)) << "playwright-core could not be installed: " << npm;
    }

    apptest::Browser browser_;
};

#endif
