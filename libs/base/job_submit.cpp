// Submissions that a give-up stops: held upload, release or withdrawal, and the settling of
// uploads whose reply did not come.
#include "libs/base/job_submit.h"

#include "libs/base/msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

int job_settle_tries = 12;
int job_settle_pause_ms = 5000;

namespace {

// Fields of a job record.
enum { REC_STATE = 1, REC_STATUS = 82, REC_STATUS_SIZE = 80, REC_PAGE = 407, REC_COPY = 409 };
enum { STATE_QUEUED = 0, STATE_WAITING = 2, STATE_HELD = 5 };
enum {
    MSG_UNCONFIRMED = 891, MSG_NOT_WITHDRAWN = 892, MSG_LOST = 896, MSG_HELD = 898, MSG_QUEUE_WAITS = 908,
    MSG_WHERE_TO_FREE = 909, MSG_MAY_HAVE_PRINTED = 910, MSG_KEPT = 905, ABSENT_LISTS = 2,
};

// Settle threads may outlive the program's exit: what they touch is never destroyed.
std::mutex &lock = *new std::mutex;
std::vector<SubmitRef> &under_way = *new std::vector<SubmitRef>;
std::vector<std::string> &notices = *new std::vector<std::string>;

void finish(const SubmitRef &s)
{
    std::lock_guard<std::mutex> g(lock);
    s->ended.store(1);
    std::erase(under_way, s);
}

// What the host may still have of a submission whose end is not known: a released job may
// print; one only uploaded stays held.
std::string may_remain_text(const JobSubmission &s)
{
    const char *host = s.host.c_str();
    if (!s.released.load())
        return job_submit_held_text(host);
    return s.given_up.load() ? job_submit_not_withdrawn_text(host) : job_submit_unconfirmed_text(host);
}

// No host has the job: what it needed may go.
void job_gone(JobSubmission &s)
{
    if (s.gone && !s.gone_called.exchange(1))
        s.gone();
}

void tell_locked(JobSubmission &s, const std::string &text)
{
    if (!s.told.exchange(1))
        notices.push_back(text);
}

void tell_not_withdrawn(JobSubmission &s)
{
    std::lock_guard<std::mutex> g(lock);
    tell_locked(s, may_remain_text(s));
}

void tell_may_have_printed(JobSubmission &s)
{
    std::lock_guard<std::mutex> g(lock);
    tell_locked(s, job_submit_may_have_printed_text(s.host.c_str()));
}

// Whether a listed job had not begun printing: waiting or held as a new job stands, no page
// or copy counted and no status written by its printer (a job held while it prints keeps its
// progress line).
bool not_begun(const uint8_t *rec)
{
    const uint8_t state = rec[REC_STATE];
    return (state == STATE_QUEUED || state == STATE_WAITING || state == STATE_HELD) && rec[REC_PAGE] == 0 &&
           rec[REC_COPY] == 0 && rec[REC_STATUS] == 0;
}

enum Withdrawal { WITHDRAWN, MAY_HAVE_PRINTED, NOT_ANSWERED };

// Withdraws (command 6) a job its printer may have taken, as the host's list just read shows it
// (rec, null when not listed). The host deleting the spool file says nothing of what its printer
// did with it: WITHDRAWN only for a job listed as not begun and then deleted. NOT_ANSWERED: the
// withdrawal got no reply (the connection is not used again). *gone: the host no longer has it.
Withdrawal withdraw_listed(int fd, const char *key, const uint8_t *rec, bool *gone)
{
    const bool waiting = rec && not_begun(rec);
    const int r = printsrv_cancel_job(fd, key);
    *gone = r == 1 || (r == 0 && printsrv_job_gone(fd, key));
    if (r < 0)
        return NOT_ANSWERED;
    return r == 1 && waiting ? WITHDRAWN : MAY_HAVE_PRINTED;
}

// The same for a released job, its state read in the host's list first; NOT_ANSWERED also when
// the list did not come.
Withdrawal withdraw_released(int fd, const char *key, bool *gone)
{
    std::vector<uint8_t> list;
    uint8_t *rec;
    *gone = false;
    if (printsrv_find_job(fd, key, &list, &rec) < 0)
        return NOT_ANSWERED;
    return withdraw_listed(fd, key, rec, gone);
}

// One look at the host's job list for the key and what it asks: a held job released, or any
// job withdrawn when given up (one that had begun printing is told as such). 1 settled, 0 not
// listed in a whole list, -1 no list or one that may be cut.
int settle_once(JobSubmission &s, const SubmitLink &link)
{
    int result = -1;
    const int ran = link([&](int fd) {
        std::vector<uint8_t> list;
        uint8_t *rec;
        const int found = printsrv_find_job(fd, s.key, &list, &rec);
        if (found < 0)
            return false;
        if (found == PRINTSRV_LIST_CUT)
            return true; // not known: the job may be past the list's end
        result = 0;
        if (!rec)
            return true;
        int r = 1;
        if (s.given_up.load()) {
            bool gone;
            const Withdrawal w = withdraw_listed(fd, s.key, rec, &gone);
            if (w == MAY_HAVE_PRINTED)
                tell_may_have_printed(s);
            if (gone)
                job_gone(s);
            r = w == NOT_ANSWERED ? -1 : 1;
        } else if (rec[REC_STATE] == STATE_HELD) {
            s.released.store(1);
            rec[REC_STATE] = STATE_QUEUED;
            memset(rec + REC_STATUS, 0, REC_STATUS_SIZE);
            r = printsrv_put_spool_file(fd, s.key, rec, PRINTSRV_JOB_SIZE);
        }
        if (r < 0) {
            result = -1;
            return false;
        }
        result = 1;
        return true;
    });
    return ran == 1 ? result : -1;
}

struct Settle {
    SubmitRef s;
    SubmitLink link;
    bool at_once; // the first look goes out without a pause
};

// A job the host never confirmed and does not list: its key is withdrawn, so that an upload
// still on its way takes no job after it. True when the host answered: the job is not there.
bool lost(JobSubmission &s, const SubmitLink &link)
{
    int r = -1;
    const int ran = link([&](int fd) {
        r = printsrv_cancel_job(fd, s.key);
        return r >= 0;
    });
    return ran == 1 && r >= 0;
}

void settle_main(void *arg)
{
    std::unique_ptr<Settle> job(static_cast<Settle *>(arg));
    JobSubmission &s = *job->s;
    int absent = 0;
    bool settled = false;
    for (int t = 0; t < job_settle_tries && !settled; t++) {
        // A give-up (the program ending) is acted on at once.
        const int gave = s.given_up.load();
        if (t > 0 || !job->at_once)
            sys_wait_while([&] { return s.given_up.load() == gave; }, std::max(job_settle_pause_ms, 0));
        int r = settle_once(s, job->link);
        if (r == 0 && ++absent >= ABSENT_LISTS) {
            // Never stored, or gone. A print the user still wants that never reached the host
            // can be made again; one given up after its release may have printed.
            settled = true;
            if (s.given_up.load() && s.released.load())
                tell_may_have_printed(s);
            // A stored job not listed is gone; one never confirmed is once its key is
            // withdrawn (an upload still on its way then takes no job).
            const bool gone = s.stored.load() || lost(s, job->link);
            if (gone && !s.given_up.load() && !s.stored.load()) {
                std::lock_guard<std::mutex> g(lock);
                s.told.store(1);
                notices.push_back(job_submit_lost_text(s.host.c_str()));
            }
            if (gone)
                job_gone(s);
        }
        settled = settled || r == 1;
    }
    if (!settled && (s.given_up.load() || !s.released.load()))
        tell_not_withdrawn(s);
    finish(job->s);
}

// False when no thread could take it: what the host may keep is told at once.
bool settle_start(const SubmitRef &s, const SubmitLink &link, bool at_once = false)
{
    s->settling.store(1);
    auto *job = new Settle{s, link, at_once};
    if (sys_start_thread(settle_main, job) == -1) {
        delete job;
        if (s->given_up.load() || !s->released.load())
            tell_not_withdrawn(*s);
        finish(s);
        return false;
    }
    return true;
}

// A submission over that is under way again for what follows it.
void reopen(const SubmitRef &s)
{
    std::lock_guard<std::mutex> g(lock);
    s->ended.store(0);
    under_way.push_back(s);
}

} // namespace

SubmitRef job_submit_begin(const char *host)
{
    auto s = std::make_shared<JobSubmission>();
    s->host = host ? host : "";
    std::lock_guard<std::mutex> g(lock);
    under_way.push_back(s);
    return s;
}

int job_submit_run(const SubmitRef &s, const SubmitLink &link, uint8_t *record)
{
    s->link = link;
    int result = SUBMIT_NO_ANSWER;
    bool may_have_printed = false; // withdrawn, or gone, after its printer may have taken it
    bool gone = false;             // sent, and the host does not have it
    const int ran = s->given_up.load() ? 1 : link([&](int fd) {
        char key[PRINTSRV_KEY_SIZE] = {};
        if (printsrv_new_job_id(fd, key) != 1)
            return false;
        if (!printsrv_key_valid(key)) {
            result = SUBMIT_REFUSED;
            return true;
        }
        memcpy(s->key, key, sizeof key);
        memcpy(record + PRINTSRV_KEY_OFFSET, key, sizeof key);
        if (s->given_up.load()) {
            result = SUBMIT_GIVEN_UP;
            return true;
        }
        if (s->keyed)
            s->keyed(key, fd);
        // Held, no printer takes it before the give-up is known not to have come.
        const uint8_t state = record[REC_STATE];
        record[REC_STATE] = STATE_HELD;
        s->sent.store(1);
        int r = printsrv_put_spool_file(fd, key, record, PRINTSRV_JOB_SIZE);
        record[REC_STATE] = state;
        if (r < 0) {
            result = s->given_up.load() ? SUBMIT_NOT_WITHDRAWN : SUBMIT_UNCONFIRMED;
            return false;
        }
        if (r != 1) {
            result = SUBMIT_REFUSED;
            gone = true; // not stored
            return true;
        }
        s->stored.store(1);
        bool released = false;
        if (!s->given_up.load()) {
            s->released.store(1);
            r = printsrv_put_spool_file(fd, key, record, PRINTSRV_JOB_SIZE);
            if (r < 0) {
                result = s->given_up.load() ? SUBMIT_NOT_WITHDRAWN : SUBMIT_UNCONFIRMED;
                return false;
            }
            if (r != 1) {
                result = SUBMIT_REFUSED;
                return true;
            }
            result = SUBMIT_DONE;
            if (!s->given_up.load())
                return true;
            released = true;
        }
        // Given up after the upload: withdrawn. Once released, its printer may have taken it.
        if (released) {
            const Withdrawal w = withdraw_released(fd, key, &gone);
            may_have_printed = w == MAY_HAVE_PRINTED;
            result = w == WITHDRAWN ? SUBMIT_GIVEN_UP : SUBMIT_NOT_WITHDRAWN;
            return w != NOT_ANSWERED;
        }
        r = printsrv_cancel_job(fd, key);
        gone = r == 1 || (r == 0 && printsrv_job_gone(fd, key));
        result = r < 0 ? SUBMIT_NOT_WITHDRAWN : SUBMIT_GIVEN_UP;
        return r >= 0;
    });
    // Nothing went out, or the host answered that it does not have the job.
    if (!s->sent.load() || gone)
        job_gone(*s);
    if (s->given_up.load() && ran == 1 && result == SUBMIT_NO_ANSWER)
        result = SUBMIT_GIVEN_UP; // given up before anything was sent
    if (ran == -1)
        result = SUBMIT_REFUSED;
    if (may_have_printed) {
        // The host answered: nothing is left to settle.
        tell_may_have_printed(*s);
        finish(s);
        return result;
    }
    if (result == SUBMIT_NOT_WITHDRAWN)
        tell_not_withdrawn(*s);
    if (result == SUBMIT_UNCONFIRMED || result == SUBMIT_NOT_WITHDRAWN)
        settle_start(s, link);
    else
        finish(s);
    return result;
}

void job_submit_drop(const SubmitRef &s)
{
    if (s)
        finish(s);
}

void job_submit_give_up(const SubmitRef &s)
{
    if (s)
        s->given_up.store(1);
}

int job_submit_withdraw(const SubmitRef &s)
{
    if (!s->given_up.load() || !s->released.load() || !s->ended.load() || !s->link)
        return s->given_up.load() ? SUBMIT_GIVEN_UP : SUBMIT_DONE;
    reopen(s);
    Withdrawal w = NOT_ANSWERED;
    bool gone = false;
    const int ran = s->link([&](int fd) {
        w = withdraw_released(fd, s->key, &gone);
        return w != NOT_ANSWERED;
    });
    if (ran == 1 && gone)
        job_gone(*s);
    if (ran == 1 && w == WITHDRAWN) {
        finish(s);
        return SUBMIT_GIVEN_UP;
    }
    if (ran == 1 && w == MAY_HAVE_PRINTED) {
        tell_may_have_printed(*s);
        finish(s);
        return SUBMIT_NOT_WITHDRAWN;
    }
    // Not answered: it may print; a settling withdraws it if the host lists it later.
    tell_not_withdrawn(*s);
    settle_start(s, s->link);
    return SUBMIT_NOT_WITHDRAWN;
}

int job_submit_withdraw_later(const SubmitRef &s)
{
    if (!s->given_up.load() || !s->released.load() || !s->ended.load() || !s->link)
        return s->given_up.load() ? SUBMIT_GIVEN_UP : SUBMIT_DONE;
    reopen(s);
    // Released: its printer may take it any moment.
    return settle_start(s, s->link, true) ? SUBMIT_GIVEN_UP : SUBMIT_NOT_WITHDRAWN;
}

int job_submit_under_way()
{
    std::lock_guard<std::mutex> g(lock);
    return int(under_way.size());
}

int job_submit_given_up()
{
    std::lock_guard<std::mutex> g(lock);
    return int(std::count_if(under_way.begin(), under_way.end(), [](const SubmitRef &s) { return s->given_up.load() != 0; }));
}

bool job_submit_wait(int ms)
{
    return sys_wait_while([] { return job_submit_under_way() > 0; }, std::max(ms, 0));
}

void job_submit_quit(int ms, const SubmitWait &wait)
{
    // A settling is of a print the user kept or already gave up: it is left to its host and
    // not waited for.
    std::vector<SubmitRef> running;
    {
        std::lock_guard<std::mutex> g(lock);
        for (const SubmitRef &s : under_way)
            if (!s->settling.load()) {
                s->given_up.store(1);
                running.push_back(s);
            }
    }
    if (!running.empty())
        wait([running, ms] {
            sys_wait_while(
                [&] { return std::any_of(running.begin(), running.end(), [](const SubmitRef &s) { return s->ended.load() == 0; }); },
                std::max(ms, 0));
        });
    // What is still under way when the program ends may have reached its host's queue.
    std::lock_guard<std::mutex> g(lock);
    for (const SubmitRef &s : under_way)
        if (s->sent.load())
            tell_locked(*s, may_remain_text(*s));
}

std::vector<std::string> job_submit_notices()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(notices);
    return out;
}

void job_submit_tell_notices(const std::function<void(const char *text)> &tell)
{
    static std::atomic<bool> telling{false};
    if (telling.exchange(true))
        return;
    for (const std::string &text : job_submit_notices())
        tell(text.c_str());
    telling.store(false);
}

namespace {

// A text of the message table naming a host.
std::string host_text(int slot, const char *fallback, const char *host)
{
    char text[200];
    snprintf(text, sizeof text, msg_format(slot, fallback), host ? host : "");
    return text;
}

} // namespace

std::string job_submit_unconfirmed_text(const char *host)
{
    return host_text(MSG_UNCONFIRMED, "Print server %s did not confirm the job: it may be queued.", host);
}

std::string job_submit_lost_text(const char *host)
{
    return host_text(MSG_LOST, "The job did not reach print server %s: print it again.", host);
}

std::string job_submit_held_text(const char *host)
{
    // A held job stops its printer's queue: that, and where to free it, on lines of their own.
    return host_text(MSG_HELD, "Print server %s did not answer: the job may stay held.", host) + "\n" +
           msg_format(MSG_QUEUE_WAITS, "Its printer's queue waits until it is released or deleted") + "\n" +
           msg_format(MSG_WHERE_TO_FREE, "in the Print queue window, or in VarontePrint.");
}

std::string job_submit_not_withdrawn_text(const char *host)
{
    return host_text(MSG_NOT_WITHDRAWN, "Print server %s kept the job: it may print or have printed.", host);
}

std::string job_submit_kept_text(const char *host)
{
    return host_text(MSG_KEPT, "Print server %s kept the job: it was not deleted.", host);
}

std::string job_submit_may_have_printed_text(const char *host)
{
    return host_text(MSG_MAY_HAVE_PRINTED, "Print server %s may have printed the job, in part or whole.", host);
}
