// Print hosts, their connections and the joined job table.
#include "varonte/printing/print_hosts.h"

#include "libs/base/host_links.h"
#include "libs/base/host_order.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

HostSlot prt_host_slots[PRT_HOST_SLOTS];
std::atomic<int> prt_host_count{0};
PrintJobRecord prt_jobs[PRT_JOBS_MAX];
std::atomic<int> prt_job_count{0};
std::atomic<uint8_t> prt_jobs_busy{0};
std::atomic<uint8_t> prt_jobs_poll{0};
std::atomic<int> prt_list_state{0};
char prt_local_address[20];
void (*prt_host_slot_busy_hook)(int slot);

namespace {

std::atomic<int> list_thread_started{0}; // 1 from the start request until the thread ended
std::atomic<int> sync_threads{0};        // sync threads running

// What the slots' threads touch is never destroyed: a poller or sync thread still waiting on a
// reply when the program exits writes it afterwards.

// Serialises starts and guards each slot's host, addresses and link. Held only for copies:
// never over a lookup or a connection, so the user-interface thread never waits on a host.
std::mutex &slots_lock = *new std::mutex;
uint32_t generation = 0; // of the last start; sync threads of an older one retire
// The 'H' printers as they were at the last start: what its sync threads mirror.
std::shared_ptr<const std::vector<PrinterRecord>> &remote_printers =
    *new std::shared_ptr<const std::vector<PrinterRecord>>;

// When the slots of the last start were made (ms of the monotonic clock).
int64_t started_ms = 0;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether a sync thread still waits for the other slots to learn their addresses: only for a
// connection's time-out after the start. A name looked up later links the slots anew, so a slow
// one hides no other host.
bool place_waiting_locked()
{
    int connect_ms = 0;
    net_get_timeouts(&connect_ms, nullptr);
    return now_ms() - started_ms < connect_ms;
}

// The job list of each slot as last read, and its rounds. A round is one job-list request of a
// slot; rounds are numbered across all slots in the order they begin, so a caller can wait for
// one that began after an action. Kept under the slots' lock.
struct SlotPoll {
    std::vector<PrintJobRecord> jobs; // the last list read, each record tagged with the slot
    uint8_t wanted = 0;               // a round is asked for
    uint8_t asking = 0;               // a poller of this start runs for the slot
    uint64_t done = 0;                // the last round of the slot that ended
};
SlotPoll (&polls)[PRT_HOST_SLOTS] = *new SlotPoll[1][PRT_HOST_SLOTS];
uint64_t rounds = 0;                  // rounds begun
enum { POLL_MS = 4000 };              // between rounds, unless a poll is asked for
std::atomic<int> poll_threads{0};     // pollers running

// What a sync thread reads, as its own copy.
struct SyncJob {
    int slot;
    uint32_t generation;
    std::string host;
    std::shared_ptr<const std::vector<PrinterRecord>> printers;
};

void copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Text of a fixed field that may lack its NUL.
std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

void host_sync(const SyncJob &job);
void sync_thread_start_locked(int slot);
int slot_serving_locked(const std::string &host);

// Under the slots' lock: takes a free slot and answers its socket, or -1 while another holds it.
int take_locked(HostSlot &s)
{
    if (s.busy) {
        if (prt_host_slot_busy_hook)
            prt_host_slot_busy_hook(int(&s - prt_host_slots));
        return -1;
    }
    s.busy = 1;
    s.in_use = s.socket.load();
    return s.in_use;
}

// Takes a slot to talk on its connection: waits while another thread talks on it, then hands
// out its socket (0 when not connected). Until slot_give, no other thread uses or closes it.
// With a bound (ms >= 0) it waits at most that long, and -1 means not taken (no slot_give).
int slot_take(HostSlot &s, int ms = -1)
{
    int fd = -1;
    sys_wait_while(
        [&] {
            std::lock_guard<std::mutex> g(slots_lock);
            fd = take_locked(s);
            return fd < 0;
        },
        ms);
    return fd;
}

// Takes the slot that serves host now (its links followed), as slot_take: the slot is looked
// for again at each try, under the slots' lock, as a restart may have renumbered the slots
// meanwhile. The socket (0 when not connected) and *slot; -1 when not taken within ms; -2 when
// no slot serves the host any more.
int slot_take_host(const char *name, int ms, int *slot)
{
    const std::string host = name ? name : "";
    int fd = -1;
    sys_wait_while(
        [&] {
            std::lock_guard<std::mutex> g(slots_lock);
            const int i = slot_serving_locked(host);
            fd = i < 0 ? -2 : take_locked(prt_host_slots[i]);
            if (fd >= 0)
                *slot = i;
            return fd == -1;
        },
        std::max(ms, 0));
    return fd;
}

// How long a job action waits for a slot that another thread talks on: that thread's request
// ends within a reply's time-out, and a host that held it so long is not answering.
int action_wait_ms()
{
    int reply = 0;
    net_get_timeouts(nullptr, &reply);
    return reply;
}

// Gives a slot back after talking on fd. A connection taken away meanwhile (a restart) is
// closed here, by its user; so is one that broke, and the slot then reconnects. True when fd
// is still the slot's connection, i.e. its replies came from the slot's host.
bool slot_give(int slot, int fd, bool broken)
{
    HostSlot &s = prt_host_slots[slot];
    bool current, close_it;
    {
        std::lock_guard<std::mutex> g(slots_lock);
        s.busy = 0;
        s.in_use = 0;
        current = fd > 0 && s.socket.load() == fd;
        close_it = fd > 0 && (!current || broken);
        if (current && broken) {
            s.socket.store(0);
            s.local_address[0] = 0;
            if (prt_list_state.load() > 0)
                sync_thread_start_locked(slot);
        }
    }
    if (close_it)
        net_close(fd);
    return current;
}

// Takes a slot's connection away. A socket in use stays open for its user, who closes it on
// giving the slot back: its number must not pass to a new connection while a request runs.
void slot_retire_locked(HostSlot &s)
{
    int fd = s.socket.exchange(0);
    s.local_address[0] = 0;
    if (fd > 0 && !(s.busy && s.in_use == fd))
        net_close(fd);
}

void sync_thread_main(void *arg)
{
    std::unique_ptr<SyncJob> job(static_cast<SyncJob *>(arg));
    host_sync(*job);
    sync_threads.fetch_sub(1);
}

SyncJob *sync_job_locked(int slot)
{
    const HostSlot &s = prt_host_slots[slot];
    return new SyncJob{slot, generation, field(s.host, sizeof s.host), remote_printers};
}

// At most one sync thread of a start runs for a slot.
void sync_thread_start_locked(int slot)
{
    HostSlot &s = prt_host_slots[slot];
    if (s.syncing)
        return;
    SyncJob *job = sync_job_locked(slot);
    s.syncing = 1;
    sync_threads.fetch_add(1);
    if (sys_start_thread(sync_thread_main, job) == -1) {
        delete job;
        sync_threads.fetch_sub(1);
        s.syncing = 0;
    }
}

// The first slot below the count named host (ignoring case), its links followed; -1 if none.
int slot_serving_locked(const std::string &host)
{
    int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
    for (int i = 0; i < count; i++) {
        if (strncasecmp(prt_host_slots[i].host, host.c_str(), sizeof prt_host_slots[i].host) != 0 ||
            host.size() > sizeof prt_host_slots[i].host)
            continue;
        // Links point to earlier slots only.
        for (int k = i; k >= 0; k = prt_host_slots[k].same_as)
            i = k;
        return i;
    }
    return -1;
}

void list_thread_main(void *arg)
{
    prt_list_thread(arg);
    list_thread_started.store(0);
}

time_t file_mtime(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Waits while cond holds, for at most ms.
template <class F> bool wait_while(F cond, int ms) { return sys_wait_while(cond, std::max(ms, 0)); }

} // namespace

namespace {

using PrinterSet = std::shared_ptr<const std::vector<PrinterRecord>>;

// The 'H' printers of the list, read on the thread that keeps the list.
PrinterSet remote_printers_of_list()
{
    auto printers = std::make_shared<std::vector<PrinterRecord>>();
    for (int p = 0; p < PRT_MAX_PRINTERS && prt_list[p].name[0]; p++)
        if (prt_list[p].kind == CONN_REMOTE && prt_list[p].device[0])
            printers->push_back(prt_list[p]);
    return printers;
}

void threads_start_locked(const PrinterSet &printers)
{
    generation++;
    started_ms = now_ms();
    remote_printers = printers;
    prt_host_count.store(0);
    for (HostSlot &s : prt_host_slots) {
        s.addresses = NetHostAddresses{};
        s.local_address[0] = 0;
        s.placed = 0;
        s.same_as = -1;
        s.syncing = 0;
        s.recheck = 0;
        s.tried = 0;
    }
    // A slot may serve another host now: its list and its poller are the old start's.
    for (SlotPoll &p : polls) {
        p.jobs.clear();
        p.wanted = 0;
        p.asking = 0;
    }
    if (!prt_host_slots[0].host[0])
        copy_text(prt_host_slots[0].host, sizeof prt_host_slots[0].host, prt_local_address);
    int count = 1;
    prt_host_count.store(count);
    sync_thread_start_locked(0);
    // Names first: a host named by two texts of one address gets two slots, and the later
    // one is linked to the earlier once its sync thread has resolved it.
    for (const PrinterRecord &r : *printers) {
        std::string device = field(r.device, sizeof r.device);
        if (slot_serving_locked(device) >= 0 || device.size() >= sizeof prt_host_slots[0].host)
            continue;
        if (count >= PRT_HOST_SLOTS)
            break; // at most 29 remote hosts
        HostSlot &s = prt_host_slots[count];
        copy_text(s.host, sizeof s.host, device.c_str());
        prt_host_count.store(++count);
        sync_thread_start_locked(count - 1);
    }
}

// The joined table names its hosts by slot number, so it empties when the slots are built
// again. The jobs lock is taken first, as the job-list thread takes both.
void hosts_start(const PrinterSet &printers, bool restart)
{
    prt_jobs_lock();
    {
        std::lock_guard<std::mutex> g(slots_lock);
        if (restart)
            for (HostSlot &s : prt_host_slots) {
                slot_retire_locked(s);
                s.host[0] = 0;
            }
        threads_start_locked(printers);
        prt_job_count = 0;
    }
    prt_jobs_unlock();
}

} // namespace

void prt_host_threads_start() { hosts_start(remote_printers_of_list(), false); }

void prt_host_threads_restart() { hosts_start(remote_printers_of_list(), true); }

void prt_jobs_lock()
{
    uint8_t expected = 0;
    while (!prt_jobs_busy.compare_exchange_weak(expected, 1)) {
        expected = 0;
        sys_sleep(100);
    }
}

void prt_jobs_unlock() { prt_jobs_busy.store(0); }

namespace {

// Whether every slot asked about (one, or all when slot < 0) has ended a round begun after
// round `mark`, or has nothing to read: no connection, no poller and no lines shown.
bool polled_since(uint64_t mark, int slot)
{
    std::lock_guard<std::mutex> g(slots_lock);
    int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
    for (int i = slot < 0 ? 0 : slot; i < (slot < 0 ? count : std::min(slot + 1, count)); i++) {
        const SlotPoll &p = polls[i];
        if (p.done > mark)
            continue;
        if (prt_host_slots[i].socket.load() == 0 && !p.asking && p.jobs.empty())
            continue;
        return false;
    }
    return true;
}

} // namespace

void prt_jobs_poll_now(int ms, int slot)
{
    if (prt_list_state.load() != 1)
        return;
    uint64_t mark;
    {
        std::lock_guard<std::mutex> g(slots_lock);
        mark = rounds;
    }
    prt_jobs_poll.store(1);
    // Each host answers in its own time; bounded so that a hung host cannot hang the caller.
    wait_while([&] { return prt_list_state.load() == 1 && !polled_since(mark, slot); }, ms);
}

std::function<int(std::function<void()>)> prt_host_wait;

int prt_host_wait_for(std::function<void()> work)
{
    if (prt_host_wait)
        return prt_host_wait(std::move(work));
    work();
    return PRT_WAIT_ENDED;
}

bool prt_list_thread_start()
{
    int expected = 0;
    if (!list_thread_started.compare_exchange_strong(expected, 1))
        return true;
    if (sys_start_thread(list_thread_main, nullptr) == -1) {
        list_thread_started.store(0);
        return false;
    }
    return true;
}

void prt_list_thread_stop(int wait)
{
    if (list_thread_started.load() != 0 || prt_list_state.load() != 0) {
        wait_while([] { return prt_list_state.load() == 0 && list_thread_started.load() != 0; }, 5000);
        if (prt_list_state.load() == 1)
            prt_list_state.store(-1);
    }
    if (wait)
        wait_while(
            [] { return list_thread_started.load() != 0 || sync_threads.load() != 0 || poll_threads.load() != 0; },
            60000);
}

namespace {

// The joined table: every slot's last list in slot order, the first 256 records. Called with
// the jobs lock and the slots' lock held (taken in that order).
void join_locked()
{
    int total = 0;
    int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
    for (int i = 0; i < count; i++)
        for (size_t k = 0; k < polls[i].jobs.size() && total < PRT_JOBS_MAX; k++)
            prt_jobs[total++] = polls[i].jobs[k];
    prt_job_count = total;
}

struct PollJob {
    int slot;
    uint32_t generation;
};

// One round of a slot: its job list asked for and taken in as the slot's lines. A failed
// request leaves the slot to its sync thread, which reconnects, and the slot shows no lines;
// a reply over a connection a restart took away is not the slot's host's any more.
void poll_slot(const PollJob &job, uint64_t round, std::vector<uint8_t> &buffer)
{
    const int i = job.slot;
    int fd = slot_take(prt_host_slots[i]);
    long got = fd > 0 ? printsrv_get_job_list(fd, buffer.data(), buffer.size()) : 0;
    bool current = slot_give(i, fd, got < 0);
    std::vector<PrintJobRecord> list;
    int n = current && got > 0 ? int(got / JOB_RECORD_SIZE) : 0;
    for (int k = 0; k < n && k < PRT_JOBS_MAX; k++) {
        PrintJobRecord r;
        job_record_read(buffer.data() + size_t(k) * JOB_RECORD_SIZE, JOB_RECORD_SIZE, &r);
        r.host_slot = uint8_t(i);
        list.push_back(r);
    }
    prt_jobs_lock();
    {
        // Records name their hosts by slot: a list read before a restart is not shown.
        std::lock_guard<std::mutex> g(slots_lock);
        if (job.generation == generation) {
            polls[i].jobs = std::move(list);
            polls[i].done = round;
            join_locked();
        }
    }
    prt_jobs_unlock();
}

// A slot's poller: makes the rounds asked for until none is, the job-list thread stops or a
// restart retires it.
void poller_run(const PollJob &job)
{
    std::vector<uint8_t> buffer(size_t(PRT_JOBS_MAX) * JOB_RECORD_SIZE);
    for (;;) {
        uint64_t round;
        {
            std::lock_guard<std::mutex> g(slots_lock);
            SlotPoll &p = polls[job.slot];
            if (job.generation != generation)
                return;
            if (!p.wanted || prt_list_state.load() != 1) {
                p.asking = 0;
                return;
            }
            p.wanted = 0;
            round = ++rounds;
        }
        poll_slot(job, round, buffer);
    }
}

void poller_main(void *arg)
{
    std::unique_ptr<PollJob> job(static_cast<PollJob *>(arg));
    poller_run(*job);
    poll_threads.fetch_sub(1);
}

// Asks every connected slot for a round, starting its poller when none runs; a slot that lost
// its connection shows no lines. A poller that cannot start polls on this thread.
void poll_round()
{
    std::vector<PollJob> here;
    prt_jobs_lock();
    {
        std::lock_guard<std::mutex> g(slots_lock);
        bool dropped = false;
        int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
        for (int i = 0; i < count; i++) {
            SlotPoll &p = polls[i];
            // A slot whose sync thread could not start (the only way one is left without a
            // connection, a thread and a link to follow) is started again.
            const HostSlot &s = prt_host_slots[i];
            if (s.socket.load() == 0 && !s.syncing && (s.same_as < 0 || s.recheck))
                sync_thread_start_locked(i);
            if (prt_host_slots[i].socket.load() == 0) {
                if (!p.asking && !p.jobs.empty()) {
                    p.jobs.clear();
                    dropped = true;
                }
                continue;
            }
            p.wanted = 1;
            if (p.asking)
                continue;
            p.asking = 1;
            auto *job = new PollJob{i, generation};
            poll_threads.fetch_add(1);
            if (sys_start_thread(poller_main, job) == -1) {
                poll_threads.fetch_sub(1);
                here.push_back(*job);
                delete job;
            }
        }
        if (dropped)
            join_locked();
    }
    prt_jobs_unlock();
    for (const PollJob &job : here)
        poller_run(job);
}

} // namespace

void prt_list_thread(void *)
{
    net_startup();
    char local[20];
    net_local_address(local); // "localhost": no lookup
    {
        std::lock_guard<std::mutex> g(slots_lock);
        copy_text(prt_local_address, sizeof prt_local_address, local);
        for (HostSlot &s : prt_host_slots) {
            slot_retire_locked(s);
            memset(s.host, 0, sizeof s.host);
        }
        prt_host_count.store(0);
    }
    prt_list_load();
    // Read before the state says running: from then on the list is the window's to change.
    const PrinterSet printers = remote_printers_of_list();
    prt_list_state.store(1);
    hosts_start(printers, false);

    // Each host is asked by a poller of its own, so a host that is slow to answer holds back
    // only its own lines; the table is joined again whenever a host's list comes in.
    while (prt_list_state.load() != -1) {
        prt_jobs_poll.store(0);
        poll_round();
        wait_while([] { return !prt_jobs_poll.load() && prt_list_state.load() != -1; }, POLL_MS);
    }
    {
        std::lock_guard<std::mutex> g(slots_lock);
        for (HostSlot &s : prt_host_slots)
            slot_retire_locked(s);
    }
    prt_list_state.store(0);
}

int prt_host_mirror_profiles(int socket, const PrinterRecord *printer)
{
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(printer, key);
    DirEntry list[PRT_PROFILE_ENTRIES];
    int n = printsrv_get_profile_list(socket, key, list, PRT_PROFILE_ENTRIES);
    if (n < 0)
        return -1;
    std::string folder = prt_printer_folder(printer);
    sys_mkdir(prt_gamut_folder().c_str());
    sys_mkdir(folder.c_str());
    int mirrored = 0;
    for (int i = 0; i < n; i++) {
        const DirEntry &e = list[i];
        // A host's names become local file names: profile names only.
        if (!printsrv_profile_name(e.name))
            continue;
        std::string base = folder + "/" + e.name;
        // A placeholder only where there is no file: a printer of this machine of the same
        // name, driver and model shares the folder, and its settings must stay as they are.
        if (FILE *f = fopen((base + ".cfg").c_str(), "wbx"))
            fclose(f);
        mirrored++;
        if (e.time == 0)
            continue;
        std::string gamut = base + ".gamut";
        if (file_mtime(gamut) < time_t(e.time) && printsrv_get_gamut(socket, key, e.name, gamut.c_str()) < 0)
            return -1;
    }
    return mirrored;
}

namespace {

bool current_locked(const SyncJob &job) { return job.generation == generation; }

bool current(const SyncJob &job)
{
    std::lock_guard<std::mutex> g(slots_lock);
    return current_locked(job);
}

// Ends a sync thread of the current start: from now on another may be started for its slot.
void sync_end_locked(const SyncJob &job)
{
    if (current_locked(job))
        prt_host_slots[job.slot].syncing = 0;
}

int links_view_locked(HostLinkSlot *view)
{
    int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
    for (int i = 0; i < count; i++) {
        const HostSlot &s = prt_host_slots[i];
        view[i] = {s.placed ? &s.addresses : nullptr, s.same_as};
    }
    return count;
}

// Links the slots again after slot `by` took in a lookup. The placed slots to look up again
// (hostlink_recheck) give up their connection when linked now; each one's sync thread (started
// when none runs) looks its host up again, and connects it when it is not linked then.
void relink_locked(int by)
{
    HostLinkSlot view[PRT_HOST_SLOTS];
    int count = links_view_locked(view);
    uint32_t again = hostlink_recheck(view, count, by, hostlink_update(view, count));
    for (int i = 0; i < count; i++) {
        HostSlot &s = prt_host_slots[i];
        s.same_as = int8_t(view[i].same_as);
        // A slot still being placed reads its link when its placing ends.
        if (!(again >> i & 1) || s.placed != 2)
            continue;
        if (s.same_as >= 0) {
            // Its host is listed by the slot it is linked to: the table is made again now.
            if (s.socket.load() != 0)
                prt_jobs_poll.store(1);
            slot_retire_locked(s);
        } else if (s.socket.load() == 0) {
            s.tried = 0; // a host of its own again, not yet asked
        }
        s.recheck = 1;
        if (prt_list_state.load() > 0)
            sync_thread_start_locked(i);
    }
}

// Looks the slot's host up (an address text is taken as it stands), takes the addresses in and
// links the slots again; then waits until every earlier slot has been looked up, which settles
// the link, or the start is a connection's time-out old. 1 when the slot is to connect to *out;
// 0 when it is linked (the thread ends) and -1 when the thread is retired.
int slot_lookup(const SyncJob &job, NetHostAddresses *out)
{
    for (;;) {
        NetHostAddresses found;
        net_host_resolve(job.host.c_str(), &found);
        {
            std::lock_guard<std::mutex> g(slots_lock);
            if (!current_locked(job))
                return -1;
            HostSlot &s = prt_host_slots[job.slot];
            s.recheck = 0;
            if (s.placed == 0)
                s.placed = 1;
            hostlink_take_lookup(&s.addresses, found);
            relink_locked(job.slot);
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> g(slots_lock);
                if (!current_locked(job))
                    return -1;
                HostLinkSlot view[PRT_HOST_SLOTS];
                links_view_locked(view);
                if (hostlink_settled(view, job.slot) || !place_waiting_locked()) {
                    HostSlot &s = prt_host_slots[job.slot];
                    s.placed = 2;
                    if (s.same_as < 0) {
                        *out = s.addresses;
                        return 1;
                    }
                    if (!s.recheck) {
                        s.syncing = 0;
                        return 0;
                    }
                    break; // linked through another slot's lookup since this one: look up again
                }
            }
            sys_sleep(25);
        }
    }
}

// Whether a printer of the start is this slot's to mirror: its host is served by this slot.
// Waits until every slot of the start is placed or the start is a connection's time-out old,
// and while a slot that links the printer's host to this one looks its own host up again (its
// addresses, and so the link, may be out of date), for at most a connection's time-out from
// the first such wait of the connection by the clock (*relook_end, its end in ms of the
// monotonic clock; 0 until then). -1 when the thread is retired.
int slot_serves(const SyncJob &job, const PrinterRecord &r, int64_t *relook_end)
{
    std::string device = field(r.device, sizeof r.device);
    int connect_ms = 0;
    net_get_timeouts(&connect_ms, nullptr);
    int serves = -1;
    sys_wait_while(
        [&] {
            std::lock_guard<std::mutex> g(slots_lock);
            if (!current_locked(job))
                return false;
            bool placed = true;
            for (int k = 0; k < prt_host_count.load() && k < PRT_HOST_SLOTS && placed; k++)
                placed = prt_host_slots[k].placed == 2;
            int serving = slot_serving_locked(device);
            bool relooking = false;
            int count = std::min(prt_host_count.load(), int(PRT_HOST_SLOTS));
            for (int k = 0; k < count && serving == job.slot && !relooking; k++)
                if (k != job.slot && prt_host_slots[k].recheck &&
                    strncasecmp(prt_host_slots[k].host, device.c_str(), sizeof prt_host_slots[k].host) == 0)
                    relooking = true;
            // The relook is waited for by the clock, over all the printers of the connection.
            if (relooking && *relook_end == 0)
                *relook_end = now_ms() + connect_ms;
            if ((placed || !place_waiting_locked()) && (!relooking || now_ms() >= *relook_end)) {
                serves = serving == job.slot;
                return false;
            }
            return true;
        },
        -1);
    return serves;
}

// Waits before a new try; false (and the thread ends) when the job-list thread stopped or a
// restart retired the thread.
bool wait_retry(const SyncJob &job, int ms)
{
    wait_while([&] { return prt_list_state.load() > 0 && current(job); }, ms);
    std::lock_guard<std::mutex> g(slots_lock);
    if (prt_list_state.load() > 0 && current_locked(job))
        return true;
    sync_end_locked(job);
    return false;
}

// The slot's host has been asked: from now on a slot without a connection is one whose host
// does not answer.
void mark_tried(const SyncJob &job)
{
    std::lock_guard<std::mutex> g(slots_lock);
    if (current_locked(job))
        prt_host_slots[job.slot].tried = 1;
}

void host_sync(const SyncJob &job)
{
    int strikes = 0; // answers out of step in a row
    for (;;) {
        // Each connection goes to the address just looked up: a host that moved is found there.
        NetHostAddresses addresses;
        if (slot_lookup(job, &addresses) <= 0)
            return;
        char text[20] = "";
        if (addresses.count > 0)
            net_address_text(addresses.address[0], text);
        int fd = text[0] ? printsrv_connect(text) : -1;
        if (fd < 0) {
            mark_tried(job);
            if (!wait_retry(job, 5000))
                return;
            continue;
        }
        bool ok = true;
        int64_t relook_end = 0;
        for (size_t p = 0; ok && p < job.printers->size(); p++) {
            const PrinterRecord &r = (*job.printers)[p];
            int mine = slot_serves(job, r, &relook_end);
            if (mine < 0)
                break;
            if (mine)
                ok = prt_host_mirror_profiles(fd, &r) >= 0;
        }
        if (!ok) {
            // The connection is out of step: start again on a new one, later each time the
            // host answers so.
            net_close(fd);
            mark_tried(job);
            if (!wait_retry(job, printsrv_retry_pause_ms(++strikes)))
                return;
            continue;
        }
        strikes = 0;
        // How the host sees this machine: the raster host of the jobs sent to it.
        char local[20] = "";
        net_socket_local_address(fd, local);
        {
            // Stored only into the slot of the host it was made for, and only while the job-list
            // thread runs: one that stopped meanwhile has retired every connection.
            std::lock_guard<std::mutex> g(slots_lock);
            HostSlot &s = prt_host_slots[job.slot];
            int32_t none = 0;
            bool running = current_locked(job) && prt_list_state.load() > 0;
            if (running && s.same_as < 0 && s.socket.compare_exchange_strong(none, fd)) {
                copy_text(s.local_address, sizeof s.local_address, local);
                s.syncing = 0;
                s.tried = 1;
                return;
            }
            net_close(fd);
            if (!running || s.same_as < 0) {
                if (running)
                    s.tried = 1;
                sync_end_locked(job);
                return;
            }
        }
        // Linked meanwhile through another slot's lookup: this host is looked up again.
    }
}

} // namespace

void prt_host_sync_thread(int slot)
{
    if (slot < 0 || slot >= PRT_HOST_SLOTS)
        return;
    std::unique_ptr<SyncJob> job;
    {
        std::lock_guard<std::mutex> g(slots_lock);
        if (prt_host_slots[slot].syncing || !remote_printers)
            return;
        job.reset(sync_job_locked(slot));
        prt_host_slots[slot].syncing = 1;
    }
    host_sync(*job);
}

int prt_host_slot_serving(const char *host)
{
    std::lock_guard<std::mutex> g(slots_lock);
    return slot_serving_locked(host ? host : "");
}

namespace {

// The slot serving a printer, connected or not; -1 when none.
int slot_of_printer_locked(const PrinterRecord *printer)
{
    return printer->kind == CONN_REMOTE ? slot_serving_locked(field(printer->device, sizeof printer->device))
           : prt_host_count.load() > 0  ? 0
                                        : -1;
}

bool pending_locked(const PrinterRecord *printer)
{
    int slot = slot_of_printer_locked(printer);
    return slot >= 0 && prt_list_state.load() > 0 && !prt_host_slots[slot].tried &&
           prt_host_slots[slot].socket.load() == 0;
}

} // namespace

int prt_host_slot_of(const PrinterRecord *printer)
{
    std::lock_guard<std::mutex> g(slots_lock);
    int slot = slot_of_printer_locked(printer);
    return slot >= 0 && prt_host_slots[slot].socket.load() != 0 ? slot : -1;
}

bool prt_host_pending(const PrinterRecord *printer)
{
    std::lock_guard<std::mutex> g(slots_lock);
    return pending_locked(printer);
}

int prt_host_slot_wait(const PrinterRecord *printer)
{
    int connect_ms = 0, reply_ms = 0;
    net_get_timeouts(&connect_ms, &reply_ms);
    wait_while([&] { return prt_host_pending(printer); }, 2 * connect_ms + reply_ms);
    return prt_host_slot_of(printer);
}

void prt_host_slot_name(int slot, char out[63])
{
    std::lock_guard<std::mutex> g(slots_lock);
    out[0] = 0;
    if (slot >= 0 && slot < prt_host_count.load() && slot < PRT_HOST_SLOTS)
        copy_text(out, 63, prt_host_slots[slot].host);
}

void prt_host_local_address(int slot, char out[20])
{
    std::lock_guard<std::mutex> g(slots_lock);
    const char *known = slot >= 0 && slot < PRT_HOST_SLOTS ? prt_host_slots[slot].local_address : "";
    copy_text(out, 20, known[0] ? known : prt_local_address[0] ? prt_local_address : "127.0.0.1");
}

void prt_host_local_address_of(const PrinterRecord *printer, char out[20])
{
    prt_host_local_address(prt_host_slot_of(printer), out);
}

namespace {

// Takes the connected slot serving a printer's host (named as prt_host_name_of names it) once
// it has asked its host: by the host, as the slots may be renumbered while the request waits.
// The socket and *slot; -1 when none is connected, none serves the host any more, or another
// thread held it for a reply's time-out. Nothing was sent then.
int printer_slot_take(const PrinterRecord *printer, const std::string &host, int *slot)
{
    if (prt_host_slot_wait(printer) < 0)
        return -1;
    int fd = slot_take_host(host.c_str(), action_wait_ms(), slot);
    if (fd == 0)
        slot_give(*slot, 0, false);
    return fd > 0 ? fd : -1;
}

} // namespace

int prt_host_job_submit(const PrinterRecord *printer, PrintJobRecord *job, const SubmitRef &submission)
{
    // Each exchange takes the slot serving the printer's host as it stands then: a settling
    // later may find it served by a new connection, or by another slot number.
    const PrinterRecord target = *printer;
    const std::string host = prt_host_name_of(printer);
    SubmitLink link = [target, host](const SubmitTalk &talk) {
        int slot = -1;
        int fd = printer_slot_take(&target, host, &slot);
        if (fd < 0)
            return 0;
        bool ok = talk(fd);
        slot_give(slot, fd, !ok);
        return 1;
    };
    SubmitRef s = submission ? submission : job_submit_begin(host.c_str());
    uint8_t raw[JOB_RECORD_SIZE];
    job_record_write(job, raw);
    int r = job_submit_run(s, link, raw);
    memcpy(job->key, s->key, sizeof job->key);
    job->key[sizeof job->key - 1] = 0;
    return r;
}

std::string prt_host_name_of(const PrinterRecord *printer)
{
    char host[64] = "";
    if (printer && printer->kind == CONN_REMOTE)
        copy_text(host, sizeof host, field(printer->device, sizeof printer->device).c_str());
    else
        prt_host_slot_name(0, host);
    return host;
}

int prt_host_output_file(const PrinterRecord *printer, const char *document, char *out, size_t size)
{
    if (size)
        out[0] = 0;
    if (printer->kind != CONN_REMOTE)
        return HOST_OUTPUT_NONE;
    int slot = -1;
    int fd = printer_slot_take(printer, prt_host_name_of(printer), &slot);
    if (fd < 0)
        return HOST_OUTPUT_NO_ANSWER;
    int r = prt_host_output_ask(fd, printer, document, out, size);
    slot_give(slot, fd, r == HOST_OUTPUT_NO_ANSWER);
    return r;
}

namespace {

// A job action's turn among the requests to its host: the one taken when the user asked, or
// one taken now. False when the requests ahead of it did not end (nothing is sent).
bool action_turn(const char *host, HostTurn &turn)
{
    if (!turn.taken())
        turn = HostTurn(host);
    return turn.wait();
}

} // namespace

int prt_host_job_delete(const char *host, const PrintJobRecord *job, HostTurn turn)
{
    if (!action_turn(host, turn))
        return -1;
    char key[PRINTSRV_KEY_SIZE + 1];
    copy_text(key, sizeof key, field(job->key, sizeof job->key).c_str());
    int slot = -1;
    int fd = slot_take_host(host, action_wait_ms(), &slot);
    if (fd == -2)
        return PRT_HOST_GONE;
    if (fd < 0)
        return -1;
    // A no from the host may leave the job in its queue: its images stay until it is gone.
    const std::string printer = field(job->printer, sizeof job->printer);
    int again = -1;
    int reply = fd > 0 ? printsrv_cancel_job_asking_again(fd, key, printer.c_str(), &again) : -1;
    slot_give(slot, fd, reply < 0 || again >= 0);
    if (again >= 0)
        net_close(again);
    // The images are asked of this machine's server: the job's host is free for the next.
    turn.end();
    if (reply < 0)
        return -1;
    if (reply == 0)
        return PRT_HOST_KEPT;
    if (!job->delete_images)
        return 1;
    // The images live where the job was rendered; only this machine's are deleted from here.
    // A job names this machine by its address toward the job's host.
    std::string raster = field(job->raster_host, sizeof job->raster_host);
    char toward[20], here[20];
    prt_host_local_address(slot, toward);
    prt_host_local_address(-1, here);
    if (raster != toward && raster != here)
        return 1;
    int d = printsrv_connect(raster.c_str());
    if (d < 0)
        return 1;
    std::string image = field(job->image_path, sizeof job->image_path);
    if (job->page_count != 0) {
        for (int i = 0; i < job->page_count; i++) {
            char name[300];
            if (job_page_name(image.c_str(), i, name, sizeof name) && printsrv_delete_file(d, name) < 0)
                break;
        }
        // The name the pages were made after goes with them.
        printsrv_delete_file(d, image.c_str());
    } else {
        printsrv_delete_file(d, image.c_str());
    }
    net_close(d);
    return 1;
}

int prt_host_job_hold_toggle(const char *host, PrintJobRecord *job, HostTurn turn)
{
    if (!action_turn(host, turn))
        return -1;
    if (job->state < JOB_HELD) {
        job->state = JOB_HELD;
    } else {
        job->state = JOB_QUEUED;
        memset(job->status, 0, sizeof job->status);
    }
    char key[PRINTSRV_KEY_SIZE + 1];
    copy_text(key, sizeof key, field(job->key, sizeof job->key).c_str());
    uint8_t raw[JOB_RECORD_SIZE];
    job_record_write(job, raw);
    int slot = -1;
    int fd = slot_take_host(host, action_wait_ms(), &slot);
    if (fd == -2)
        return PRT_HOST_GONE;
    if (fd < 0)
        return -1;
    int reply = fd > 0 ? printsrv_put_spool_file(fd, key, raw, JOB_RECORD_SIZE) : -1;
    slot_give(slot, fd, reply < 0);
    return reply < 0 ? -1 : reply == 1 ? 1 : 0;
}
