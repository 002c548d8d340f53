// PAPPL's private calls for the server harnesses (pappl_glue.h).
#include "pappl_glue.h"

#include <pappl/client-private.h>
#include <pappl/printer-private.h>
#include <pappl/system-private.h>

pappl_client_t *veldfuzz_accept(pappl_system_t *system, int listen_fd)
{
  pappl_client_t *client = _papplClientCreate(system, listen_fd);

  if (!client)
    return (NULL);

  // The main loop counts its clients so; the client's end uncounts it.
  _papplRWLockWrite(system);
  system->num_clients ++;
  _papplRWUnlock(system);

  return (client);
}

void veldfuzz_run_client(pappl_client_t *client)
{
  client->thread_id = pthread_self();
  _papplClientRun(client);
}

bool veldfuzz_printer_busy(pappl_printer_t *printer, bool runnable_only)
{
  bool		busy;
  pappl_job_t	*job;

  _papplRWLockRead(printer);
  busy = printer->processing_job != NULL;
  // cppcheck-suppress cstyleCast ; this file is C, the language of PAPPL's private headers
  for (job = (pappl_job_t *)cupsArrayGetFirst(printer->active_jobs); job && !busy; job = (pappl_job_t *)cupsArrayGetNext(printer->active_jobs))
    busy = !runnable_only || papplJobGetState(job) == IPP_JSTATE_PENDING || papplJobGetState(job) == IPP_JSTATE_PROCESSING;
  _papplRWUnlock(printer);

  return (busy);
}

bool veldfuzz_cancel_shutdown(pappl_system_t *system)
{
  bool requested;

  _papplRWLockWrite(system);
  requested = system->shutdown_time != 0;
  system->shutdown_time = 0;
  _papplRWUnlock(system);

  return (requested);
}

void veldfuzz_allow_rerun(pappl_system_t *system)
{
  _papplRWLockWrite(system);
  system->shutdown_time = 0;
  system->is_running    = false;
  _papplRWUnlock(system);
}

void veldfuzz_end_subscriptions(pappl_system_t *system)
{
  _papplSystemCleanSubscriptions(system, true);
}
