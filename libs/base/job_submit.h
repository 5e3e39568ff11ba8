// A job submitted to a print host so that a print the user gives up does not print: the
// record goes in held and is released only when nobody gave it up meanwhile; one given up
// after it went in is withdrawn. An upload whose reply never came is settled by the host's
// next job lists that show its key, and never made twice.
#pragma once
#include "libs/base/printsrv.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum SubmitResult {
    SUBMIT_DONE = 1,           // stored and released
    SUBMIT_REFUSED = 0,        // the host did not take it
    SUBMIT_NO_ANSWER = -1,     // the host was not reached before the upload: nothing stored
    SUBMIT_UNCONFIRMED = -2,   // the upload went out and its reply did not come: it may be queued
    SUBMIT_GIVEN_UP = -3,      // given up: nothing stored, or the job was withdrawn before it began
    SUBMIT_NOT_WITHDRAWN = -4, // given up, but the job may print or may have printed (told)
};

// One exchange with the host on a connection the program provides (a slot it takes, or one of
// its own). talk gets the socket and answers false when the connection failed (it is not used
// again). 1 when talk ran, 0 when there was no connection, -1 when the host refused it.
using SubmitTalk = std::function<bool(int fd)>;
using SubmitLink = std::function<int(const SubmitTalk &talk)>;

struct JobSubmission {
    std::atomic<int> given_up{0};
    std::atomic<int> ended{0};    // the submission and any settling after it are over
    std::atomic<int> sent{0};     // an upload went out: the host may hold the job
    std::atomic<int> stored{0};   // the host confirmed the held upload
    std::atomic<int> released{0}; // the release went out: the host may print the job
    std::atomic<int> settling{0}; // the run is over; a settling of its own goes on
    std::atomic<int> told{0};     // the user was told that the host may still have the job
    std::string host;             // as the user knows it
    char key[PRINTSRV_KEY_SIZE] = {};
    SubmitLink link; // what the run went on, for a withdrawal after it
    // Called once, on the thread that learns it, when no host has the job: it never went out,
    // was refused, withdrawn, or is gone from its host. Never while that is not known.
    std::function<void()> gone;
    std::atomic<int> gone_called{0};
    // Called on the sending thread with the key the host issued and the connection the upload
    // is about to go on, before the upload.
    std::function<void(const char *key, int fd)> keyed;
};
using SubmitRef = std::shared_ptr<JobSubmission>;

// A submission to host, listed as under way until it ends.
SubmitRef job_submit_begin(const char *host);
// Runs the submission of a whole record (PRINTSRV_JOB_SIZE bytes, its state queued) on link:
// a new key (command 5, written into the record), the record held (command 3), then released
// (command 3 with the state queued) or, when given up meanwhile, withdrawn (command 6). A job
// given up once released is withdrawn as such only when the host's list (command 1, just
// before the withdrawal) showed it had not begun printing; otherwise the user is told that it
// may have printed. Given up before the upload, nothing is sent. An unconfirmed upload, or a
// withdrawal the host did not answer, is settled on a thread of its own by the host's job
// lists (bounded): a listed held job is released, or withdrawn when given up (one that had
// begun printing told as such); one the host never confirmed and its whole lists lack is told
// as not reached (a list as long as the wire allows proves nothing), and one left held as such
// (job_submit_notices). Ends the submission otherwise.
// SUBMIT_NOT_WITHDRAWN is told by job_submit_notices too.
int job_submit_run(const SubmitRef &s, const SubmitLink &link, uint8_t *record);
// A submission that will not run: no longer under way.
void job_submit_drop(const SubmitRef &s);
// The user gives up the print (a cancelled wait, the program ending).
void job_submit_give_up(const SubmitRef &s);
// A submission whose run ended SUBMIT_DONE, given up after: the released job is withdrawn
// (command 6) on the link the run went on, its state read in the host's list first.
// SUBMIT_GIVEN_UP when the host withdrew it before it began printing; SUBMIT_NOT_WITHDRAWN,
// told by job_submit_notices, when it had begun, was not listed or is no longer there (it may
// have printed), or the host did not answer (it may print or have printed: a settling
// withdraws it if the host lists it later). Waits on the host: not on a window's thread. Any
// other submission: its result stands (SUBMIT_DONE when not given up).
int job_submit_withdraw(const SubmitRef &s);
// The same withdrawal on a thread of its own, for a caller that cannot wait on the host: it is
// settled as an unanswered withdrawal is (a job that had begun, or that the host keeps, is told
// by job_submit_notices). SUBMIT_GIVEN_UP when it went on its way; SUBMIT_NOT_WITHDRAWN when
// no thread could take it, told at once. Any other submission: as job_submit_withdraw.
int job_submit_withdraw_later(const SubmitRef &s);
// At quit: gives up the submissions still running (a settling goes on, left to its host),
// waits for them at most ms through wait (which the program runs behind its waiting box), and
// tells, by job_submit_notices, of each one still under way that its host may still have it.
using SubmitWait = std::function<void(std::function<void()> work)>;
void job_submit_quit(int ms, const SubmitWait &wait);
// Submissions (and settlings) under way, and those of them given up.
int job_submit_under_way();
int job_submit_given_up();
// Waits at most ms until none is under way; true when none is.
bool job_submit_wait(int ms);
// The texts to tell the user of what settlings found (a job that did not reach its host) and
// of prints the hosts may still have, taken out. A program shows them while it runs.
std::vector<std::string> job_submit_notices();
// Tells each of them through tell (a box); a call made while a box of it shows (its loop turns
// the timers that call this) tells nothing.
void job_submit_tell_notices(const std::function<void(const char *text)> &tell);
// The texts of a host that did not confirm a job, of one that did not withdraw it, of a job
// that did not reach its host, of one its host may keep held (it holds up its printer's queue:
// where to free it, on lines of their own), and of one withdrawn after its printing may have
// begun.
std::string job_submit_unconfirmed_text(const char *host);
std::string job_submit_not_withdrawn_text(const char *host);
std::string job_submit_lost_text(const char *host);
std::string job_submit_held_text(const char *host);
std::string job_submit_may_have_printed_text(const char *host);
// The text of a job its host answered no to deleting and still lists.
std::string job_submit_kept_text(const char *host);

// Tunables of the settling (tests shorten them): tries and the pause between them.
extern int job_settle_tries;    // 12
extern int job_settle_pause_ms; // 5000
