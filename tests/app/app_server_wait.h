// wait_for, the polling loop the tests share.
#ifndef VELDPRINT_APP_SERVER_WAIT_H
#define VELDPRINT_APP_SERVER_WAIT_H

#include <chrono>
#include <thread>

namespace apptest {

template <typename Check>
bool wait_for(Check check, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

}  // namespace apptest

#endif
