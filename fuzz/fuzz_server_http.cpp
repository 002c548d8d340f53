// HTTP to the printer application's server: the input is the bytes of one
// connection, request lines, headers and bodies (the web pages' GETs and
// form POSTs, IPP too), preceded by one byte choosing the connection (bit
// 0: the local socket or TCP over loopback).  Every "@SESSION@" becomes
// the connection's web form token, so that form posts get past PAPPL's
// check of it as a browser's would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "oakt_driver.h"
#include "server/fuzz_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A first byte that cannot begin a method makes PAPPL start TLS: that
    // is GnuTLS's parsing, not the server's.
    if (size < 2 || !data[1] || !strchr("DGHOPT", data[1]))
        return -1;
    veldfuzz::Peer peer = data[0] & 1 ? veldfuzz::Peer::Loopback : veldfuzz::Peer::Local;
    veldfuzz::serve(peer, std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    veldfuzz::reset();
    return 0;
}
