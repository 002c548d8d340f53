// wait_for, the polling loop the tests share, and a plain pause for what
// the server does after it has answered, which no request can see.
#ifndef VELDPRINT_APP_SERVER_WAIT_H
#define VELDPRINT_APP_SERVER_WAIT_H

#include <chrono>
#include <thread>

#include "cups_env.h"

namespace apptest {

using cupsenv::wait_for;

// Lets the server go on for `seconds` with nothing to check meanwhile.
inline void let_the_server_run(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace apptest

#endif
