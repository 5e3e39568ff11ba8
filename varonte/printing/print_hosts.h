// The main program's print hosts: one connection a host (this machine and the hosts of 'H'
// printers), the mirroring of their profiles and gamut files, the job-list thread that joins
// every host's queue into one shared table, and the job actions on a host.
#pragma once
#include "libs/base/host_order.h"
#include "libs/base/job_submit.h"
#include "libs/base/printsrv.h"
#include "varonte/printing/host_output.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum {
    PRT_HOST_SLOTS = 30,
    PRT_JOBS_MAX = PRINTSRV_LIST_JOBS, // a host's list at most, and the joined table
    PRT_PROFILE_ENTRIES = 50,
};

struct HostSlot {
    char host[63];              // slot 0: this machine's address
    NetHostAddresses addresses; // the host, looked up by the slot's sync thread before each connection
    char local_address[20];     // this machine's address toward the host: its connection's own end
    std::atomic<int32_t> socket; // 0 = not connected
    // Kept under the slots' lock with host and addresses. Whoever talks on the connection
    // takes the slot (busy) with the socket it then uses (in_use). Only that holder closes
    // the socket it took: a restart that finds it in use leaves the closing to the holder.
    uint8_t busy;
    int32_t in_use;
    // A slot whose host turns out to be an earlier slot's (by address) is linked to it and does
    // not connect; the links are made again whenever a lookup changes a slot's addresses.
    uint8_t placed;             // 0 new, 1 addresses in, 2 linked or known to be a host of its own
    int8_t same_as;             // the earlier slot serving this host, or -1
    uint8_t syncing;            // a sync thread of this start runs for the slot
    uint8_t recheck;            // linked or unlinked by another slot's lookup: look up again
    uint8_t tried;              // its host was asked since the start (or since it was unlinked)
};

extern HostSlot prt_host_slots[PRT_HOST_SLOTS];
extern std::atomic<int> prt_host_count;
// The joined job table; +1246 (host_slot) is the slot that delivered a record.
extern PrintJobRecord prt_jobs[PRT_JOBS_MAX];
extern std::atomic<int> prt_job_count; // also read, without the lock, by the status bar
extern std::atomic<uint8_t> prt_jobs_busy;  // lock of prt_jobs
extern std::atomic<uint8_t> prt_jobs_poll;  // poll now; cleared as the job-list thread starts a poll
extern std::atomic<int> prt_list_state;     // 0 not running, 1 running, -1 asked to stop
extern char prt_local_address[20];

// The job-list thread's body (argument unused) and its start at program start-up (or later,
// when it could not start then); false when no thread could be started.
void prt_list_thread(void *);
bool prt_list_thread_start();
// Asks the thread to end; with wait, also waits (bounded) until it and the sync threads ended.
void prt_list_thread_stop(int wait);
void prt_jobs_lock();   // prt_jobs_busy taken, polling every 100 ms
void prt_jobs_unlock();
// Asks for a poll and waits, at most ms (at once when no thread runs), until the table holds
// a job list of slot's host asked for after this call (of every connected host when slot is
// -1). It waits on the hosts: never on a window's thread.
void prt_jobs_poll_now(int ms = 60000, int slot = -1);

// How a window's thread waits for requests to a print host: the program installs a wait that
// runs the work on a thread of its own while its windows keep turning. PRT_WAIT_ENDED when the
// work ended; PRT_WAIT_GIVEN_UP when the user gave up waiting (the work then runs on unwatched,
// so it owns all it touches); PRT_WAIT_NOT_RUN when the work could not be started (no thread):
// it did not run, and the wait told the user so. Unset, the work runs on the caller.
enum { PRT_WAIT_ENDED = 1, PRT_WAIT_GIVEN_UP = 0, PRT_WAIT_NOT_RUN = -1 };
extern std::function<int(std::function<void()>)> prt_host_wait;
int prt_host_wait_for(std::function<void()> work);

// Neither looks a host up nor connects: slots are given by host name, and each slot's sync
// thread looks its host up (again before each new connection), links the slot to an earlier
// one of the same address, and connects. A restart retires the sync threads of the slots'
// previous hosts.
void prt_host_threads_start();
void prt_host_threads_restart();
void prt_host_sync_thread(int slot);
// The connected slot of a printer, or -1. Compares names with the slots' hosts and follows the
// links found by the sync threads; never looks a host up.
int prt_host_slot_of(const PrinterRecord *printer);
// Whether the slot of a printer has not yet asked its host since the start: it is being looked
// up, waits for the other slots' lookups or connects for the first time. Its host is not yet
// known not to answer.
bool prt_host_pending(const PrinterRecord *printer);
// prt_host_slot_of, once a pending slot has asked its host (waits, bounded by the connection's
// and a reply's time-outs). Off the windows' threads.
int prt_host_slot_wait(const PrinterRecord *printer);
// The slot serving a host name (connected or not), or -1 when no slot has that name.
int prt_host_slot_serving(const char *host);
// Test seam: called, under the slots' lock, each time a thread that would take a slot finds
// another thread talking on it and goes on waiting.
extern void (*prt_host_slot_busy_hook)(int slot);
// A slot's host name as it stands ("" past the count).
void prt_host_slot_name(int slot, char out[63]);
// This machine's address as a connected slot's host sees it, learned from the connection; else
// prt_local_address. Never looks a host up.
void prt_host_local_address(int slot, char out[20]);
// The same for the slot a printer's jobs go to (prt_host_slot_of).
void prt_host_local_address_of(const PrinterRecord *printer, char out[20]);

// The job actions talk to a host: they wait on it, so they run off the windows' threads. A
// slot another thread talks on is waited for at most a reply's time-out.
//
// Submits a filled job (job_submit_run): a new key into job->key, the record held, then
// released or, when the submission was given up meanwhile, withdrawn. A SubmitResult: 1
// stored, 0 when the host refused to store it, -1 when the host is not connected or did not
// answer, and the others of a give-up or an upload not confirmed. Without a submission, one
// of its own.
int prt_host_job_submit(const PrinterRecord *printer, PrintJobRecord *job, const SubmitRef &submission = nullptr);
// The host a printer's jobs go to as the user knows it: an 'H' printer's device, else this
// machine's slot.
std::string prt_host_name_of(const PrinterRecord *printer);
// Hold, release and delete name the job's host (the name of the slot that listed it) and go
// to the slot that serves that host when they are sent: a restart renumbers the slots. Each
// waits for its turn among the requests to its host (HostTurn::wait): turn is the one taken
// when the user asked, or none to take one now; it ends once the host is done with (on every
// path). -1, with nothing sent, when the requests ahead did not end. PRT_HOST_GONE when no slot
// serves the host any more: nothing was sent.
enum { PRT_HOST_GONE = -2, PRT_HOST_KEPT = -3 };
// Cancels a job on its host and, when it owns its page images and they were rendered on this
// machine, deletes them on this machine's server. 1 cancelled (or gone already), -1 when the
// host is not connected or did not answer, PRT_HOST_KEPT when it answered no and still lists
// the job, or its list may be cut (the images stay in both).
int prt_host_job_delete(const char *host, const PrintJobRecord *job, HostTurn turn = HostTurn());
// Holds a job (state below 5) or releases it (state 0, empty status) and stores it on its host.
// 1 done, 0 when the host refused it (the job is no longer in its queue), -1 when the host is
// not connected or did not answer.
int prt_host_job_hold_toggle(const char *host, PrintJobRecord *job, HostTurn turn = HostTurn());

// The file a print of the document on a printer of this machine that prints on a host ('H')
// writes there (prt_host_output_ask, on the slot's connection): a HostOutput, and
// HOST_OUTPUT_NO_ANSWER also when the host is not connected.
int prt_host_output_file(const PrinterRecord *printer, const char *document, char *out, size_t size);

// Mirrors one profile list of an 'H' printer into its local folder: placeholders "<name>.cfg"
// and gamut files newer on the host. Names that are not plain file names are skipped.
// The number of profiles mirrored, or -1 on a network error.
int prt_host_mirror_profiles(int socket, const PrinterRecord *printer);
