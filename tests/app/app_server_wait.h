// wait_for, the polling loop the tests share.
#ifndef VELDPRINT_APP_SERVER_WAIT_H
#define VELDPRINT_APP_SERVER_WAIT_H

#include "cups_env.h"

namespace apptest {

using cupsenv::wait_for;

}  // namespace apptest

#endif
