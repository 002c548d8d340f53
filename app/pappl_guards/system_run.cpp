// What the application adds to PAPPL's system before it serves.  PAPPL
// 1.3.1 takes MIME filters only before papplSystemRun, and papplMainloop
// creates and runs the system itself; no callback of it sees the system in
// between.  So papplSystemRun is interposed: the executable's definition
// comes first in the symbol search, adds our parts, and runs PAPPL's own.
#include <dlfcn.h>

#include <pappl/pappl.h>

#include "../oakt_driver.h"

extern "C" void papplSystemRun(pappl_system_t *system)
{
    using Run = void (*)(pappl_system_t *);
    static const Run real = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "papplSystemRun"));
    veldapp::add_system_parts(system);
    if (real)
        real(system);
}
