// IPP requests to the printer application's server: the input is one
// request, binary IPP with any document data after it, preceded by one
// byte choosing the connection (bit 0: the local socket or TCP over
// loopback) and the resource it is posted to (bits 1-2).  PAPPL reads it,
// runs the operation on the system or a printer, and answers; any job it
// starts prints on a file: printer through the application's driver, and
// is waited for before the next input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "oakt_driver.h"
#include "server/fuzz_server.h"

namespace {

const char *const resources[4] = {"/ipp/system", "/ipp/print", "/ipp/print/fuzz", "/ipp/print/fuzz-duplex"};

// Operations the harness keeps out: they reach no parsing a shutdown or a
// scan of the network does not, and would stop the system or wait on the
// network for seconds.
bool kept_out(int operation)
{
    return operation == IPP_OP_SHUTDOWN_ALL_PRINTERS || operation == IPP_OP_PAPPL_FIND_DEVICES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + 8)
        return -1;
    int operation = data[3] << 8 | data[4];
    if (kept_out(operation))
        return -1;
    veldfuzz::Peer peer = data[0] & 1 ? veldfuzz::Peer::Loopback : veldfuzz::Peer::Local;
    std::string request(reinterpret_cast<const char *>(data) + 1, size - 1);
    veldfuzz::serve(peer, veldfuzz::ipp_post(resources[(data[0] >> 1) & 3], request));
    veldfuzz::reset();
    return 0;
}
