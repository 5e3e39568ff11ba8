// The print-server slots of the printer manager: connections made without waiting (a host
// that is down or never greets leaves the window live), job and profile lists asked and their
// replies taken in as they come (the window never waits for one), and the queue actions and
// submissions, each on a connection and a thread of its own.
#include "printmanager/printmgr.h"

#include "libs/base/bytes.h"
#include "libs/base/host_links.h"
#include "libs/base/job_submit.h"
#include "libs/base/host_order.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/xw/xw_aside.h"
#include "varonte/printing/host_output.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

bool pm_job_ended = false;

namespace {

enum {
    MSG_NO_RASTER_HOST = 193, MSG_JOB_REFUSED = 888, MSG_NO_ANSWER = 816, MSG_NOT_IN_QUEUE = 890, MSG_HOST_GONE = 893,
    MSG_NOT_DONE = 894,
};
enum { SCRATCH_JOBS = 1024, SCRATCH_PROFILES = 1024 };
constexpr bool host_big = std::endian::native == std::endian::big;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A socket whose connect to an IPv4 address (network order) is under way (or done), or a
// negative code as printsrv_connect gives. Addresses only: a name is looked up off this thread.
int start_connect(uint32_t address)
{
    net_startup();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(uint16_t(printsrv_port()));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -3;
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(s);
        return -4;
    }
    return s;
}

// When a slot's connect or greeting began.
int64_t phase_since[PM_MAX_SLOTS];

// A host name looked up on a thread of its own: the window never waits for a name server.
// The thread keeps its own reference, so a lookup of slots rebuilt since ends unseen.
struct Lookup {
    std::atomic<int> done{0};
    char host[PM_HOST_SIZE] = {};
    NetHostAddresses addresses{};
};
std::shared_ptr<Lookup> lookups[PM_MAX_SLOTS];

void lookup_main(void *arg)
{
    std::unique_ptr<std::shared_ptr<Lookup>> l(static_cast<std::shared_ptr<Lookup> *>(arg));
    NetHostAddresses a;
    net_host_resolve((*l)->host, &a);
    (*l)->addresses = a;
    (*l)->done.store(1);
}

void lookup_start(int i)
{
    auto l = std::make_shared<Lookup>();
    copy_text(l->host, sizeof l->host, pm.slots[i].host);
    lookups[i] = l;
    pm.slots[i].phase = SLOT_RESOLVING;
    auto *arg = new std::shared_ptr<Lookup>(l);
    if (sys_start_thread(lookup_main, arg) == -1) {
        delete arg;
        l->done.store(1); // no address: the slot looks up again at its next try
    }
}

void forget_slot(int i);

int links_view(HostLinkSlot *view)
{
    for (int i = 0; i < pm.slot_count; i++)
        view[i] = {pm.slots[i].placed ? &pm.slots[i].addresses : nullptr, pm.slots[i].same_as};
    return pm.slot_count;
}

// Links the slots again after slot `by` took in a lookup. The placed slots to look up again
// (hostlink_recheck) give up their connection and look their host up again (an address text is
// placed at once); each connects when it is not linked then.
void relink(int by)
{
    HostLinkSlot view[PM_MAX_SLOTS];
    int count = links_view(view);
    uint32_t again = hostlink_recheck(view, count, by, hostlink_update(view, count));
    for (int i = 0; i < count; i++) {
        ServerSlot &sl = pm.slots[i];
        sl.same_as = view[i].same_as;
        // A slot still being placed reads its link when its placing ends.
        if (!(again >> i & 1) || sl.placed != 2)
            continue;
        if (sl.socket >= 0)
            net_close(sl.socket);
        sl.socket = -1;
        sl.connected = 0;
        forget_slot(i);
        if (hostlink_needs_lookup(sl.host))
            lookup_start(i);
        else
            sl.phase = SLOT_RESOLVING;
    }
}

int64_t slots_built_ms = 0; // when the slots were made (ms of the monotonic clock)

// Takes in a finished lookup and links the slots again; once every earlier slot has its
// addresses, or the slots are a connection's time-out old, the slot's link is settled: linked,
// it stays unconnected. A name looked up later links the slots anew, so a slow one hides no
// other host. True when it may connect.
bool slot_place(int i)
{
    ServerSlot &sl = pm.slots[i];
    if (lookups[i]) {
        if (!lookups[i]->done.load())
            return false;
        NetHostAddresses found = lookups[i]->addresses;
        lookups[i].reset();
        if (sl.placed == 0)
            sl.placed = 1;
        hostlink_take_lookup(&sl.addresses, found);
        relink(i);
    }
    HostLinkSlot view[PM_MAX_SLOTS];
    links_view(view);
    int connect_ms = 0;
    net_get_timeouts(&connect_ms, nullptr);
    if (sl.placed == 0 || (!hostlink_settled(view, i) && now_ms() - slots_built_ms < connect_ms))
        return false;
    sl.placed = 2;
    if (sl.same_as >= 0) {
        sl.phase = SLOT_EMPTY;
        return false;
    }
    return true;
}

// A request whose reply is read as it comes: a u32 count, then count units.
enum AskKind { ASK_NONE, ASK_JOBS, ASK_PROFILES };

struct SlotAsk {
    AskKind kind = ASK_NONE;
    std::vector<uint8_t> got;
    size_t need = 0;                          // whole reply in bytes; 0 until the count is in
    int64_t since = 0;
    char key[PRINTSRV_LIST_KEY_SIZE] = {};    // of a profile request
    bool want_profiles = false;               // a profile request waits for the one in flight
    char want_key[PRINTSRV_LIST_KEY_SIZE] = {};
    bool want_jobs = false;                   // so does a job-list request
    bool jobs_stale = false;                  // the job list in flight was asked before a change
};

struct SlotLists {
    std::vector<uint8_t> jobs;                // the last job list read, whole records
    std::vector<DirEntry> profiles;           // the last profile list read, of profiles_key
    bool profiles_read = false;
    bool profiles_ready = false;              // it came in and was not shown yet
    char profiles_key[PRINTSRV_LIST_KEY_SIZE] = {};
};

SlotAsk asks[PM_MAX_SLOTS];
SlotLists lists[PM_MAX_SLOTS];

void forget_slot(int i)
{
    asks[i] = SlotAsk{};
    lists[i] = SlotLists{};
}

// Connects to the slot's address (this machine's server on loopback). Unless its name has just
// been looked up, a host is looked up again first: one that moved is found at its new address.
// A host without an address tries again later.
void slot_open(int i, bool looked_up)
{
    ServerSlot &sl = pm.slots[i];
    sl.connected = 0;
    if (i != 0 && !looked_up && hostlink_needs_lookup(sl.host)) {
        lookup_start(i);
        return;
    }
    if (i != 0 && sl.addresses.count == 0) {
        sl.phase = SLOT_RETRY;
        sl.retry_at = now_ms() + 1000;
        sl.failed = true; // a name that finds no address: no host answers
        return;
    }
    sl.socket = start_connect(i == 0 ? htonl(INADDR_LOOPBACK) : sl.addresses.address[0]);
    sl.phase = sl.socket >= 0 ? SLOT_CONNECTING : SLOT_RETRY;
    sl.retry_at = now_ms();
    phase_since[i] = now_ms();
    if (sl.socket < 0)
        sl.failed = true;
}

void fail_slot(int i)
{
    ServerSlot &sl = pm.slots[i];
    if (sl.socket >= 0)
        net_close(sl.socket);
    sl.socket = -1;
    sl.connected = 0;
    sl.phase = SLOT_RETRY;
    sl.retry_at = now_ms() + 1000;
    sl.failed = true;
    forget_slot(i);
}

bool ask_send(int i, AskKind kind, const char *key)
{
    uint8_t req[4 + PRINTSRV_LIST_KEY_SIZE];
    size_t n = 4;
    printsrv_header_make(req, kind == ASK_JOBS ? PRINTSRV_JOB_LIST : PRINTSRV_PROFILE_LIST);
    if (kind == ASK_PROFILES) {
        put_text(req + 4, PRINTSRV_LIST_KEY_SIZE, key);
        n += PRINTSRV_LIST_KEY_SIZE;
    }
    if (net_send_all(pm.slots[i].socket, req, n) != int(n)) {
        fail_slot(i);
        return false;
    }
    SlotAsk &a = asks[i];
    a.kind = kind;
    a.got.clear();
    a.need = 0;
    a.since = now_ms();
    if (kind == ASK_PROFILES)
        copy_text(a.key, sizeof a.key, key);
    return true;
}

// A finished reply goes to the slot's lists; a profile request that waited goes out.
void ask_finish(int i)
{
    SlotAsk &a = asks[i];
    const uint8_t *body = a.got.data() + 4;
    size_t n = a.got.size() - 4;
    if (a.kind == ASK_JOBS && a.jobs_stale) {
        // It may not show the change: not shown, asked again.
        a.jobs_stale = false;
        a.want_jobs = true;
    } else if (a.kind == ASK_JOBS) {
        lists[i].jobs.assign(body, body + n);
    } else {
        SlotLists &l = lists[i];
        l.profiles.resize(n / PRINTSRV_DIR_ENTRY_SIZE);
        for (size_t k = 0; k < l.profiles.size(); k++)
            dir_entry_read(body + k * PRINTSRV_DIR_ENTRY_SIZE, &l.profiles[k], host_big);
        l.profiles_read = l.profiles_ready = true;
        copy_text(l.profiles_key, sizeof l.profiles_key, a.key);
    }
    a.kind = ASK_NONE;
    a.got.clear();
    a.need = 0;
    pm.slots[i].failed = false;
    pm.slots[i].strikes = 0;
    if (a.want_profiles) {
        a.want_profiles = false;
        ask_send(i, ASK_PROFILES, a.want_key);
    } else if (a.want_jobs) {
        a.want_jobs = false;
        ask_send(i, ASK_JOBS, nullptr);
    }
}

// Reads what has come of a slot's reply without waiting: 1 finished, 0 not yet, -1 the slot
// failed (error, a reply that does not fit, or no answer within the reply time-out).
int ask_advance(int i)
{
    SlotAsk &a = asks[i];
    for (;;) {
        size_t want = a.need ? a.need : 4;
        if (a.got.size() >= want) {
            if (a.need)
                return 1;
            uint32_t count = get_u32(a.got.data(), host_big);
            size_t body;
            if (a.kind == ASK_JOBS) {
                if (count > size_t(SCRATCH_JOBS) * JOB_RECORD_SIZE || count % PRINTSRV_JOB_SIZE != 0)
                    return -1;
                body = count;
            } else {
                if (count > SCRATCH_PROFILES)
                    return -1;
                body = size_t(count) * PRINTSRV_DIR_ENTRY_SIZE;
            }
            a.need = 4 + body;
            continue;
        }
        uint8_t buf[16384];
        ssize_t r = recv(pm.slots[i].socket, buf, std::min(sizeof buf, want - a.got.size()), MSG_DONTWAIT);
        if (r > 0) {
            a.got.insert(a.got.end(), buf, buf + r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int reply_ms;
            net_get_timeouts(nullptr, &reply_ms);
            return now_ms() - a.since > reply_ms ? -1 : 0;
        }
        return -1;
    }
}

// Takes in the replies that have come, without waiting; true when a reply finished or a slot
// failed. The window's reply timer calls it again while a reply is awaited.
bool take_in()
{
    bool changed = false;
    for (int i = 0; i < pm.slot_count; i++) {
        if (asks[i].kind == ASK_NONE)
            continue;
        int r = ask_advance(i);
        if (r < 0) {
            // Answered out of step, or not in time: asked again later each time it is so.
            fail_slot(i);
            pm.slots[i].retry_at = now_ms() + printsrv_retry_pause_ms(++pm.slots[i].strikes);
            changed = true;
        } else if (r > 0) {
            ask_finish(i);
            changed = true;
        }
    }
    return changed;
}

bool pending(const ServerSlot &s)
{
    return s.phase == SLOT_CONNECTING || s.phase == SLOT_GREETING;
}

void forget_requests();
void hosts_set_up(bool);

} // namespace

void printmgr_close_slot(int i)
{
    if (i >= 0 && i < pm.slot_count)
        fail_slot(i);
}

// Closes and clears every slot; the requests under way go on (they name their hosts).
static void close_slots()
{
    for (int i = 0; i < PM_MAX_SLOTS; i++) {
        if (pm.slots[i].socket >= 0)
            net_close(pm.slots[i].socket);
        forget_slot(i);
        lookups[i].reset();
        pm.slots[i] = ServerSlot{};
        memset(pm.slots[i].host, 0, sizeof pm.slots[i].host);
    }
    pm.slot_count = 0;
    // The job table names its hosts by slot number: it is read again from the new slots.
    pm.job_count = 0;
    pm.selected[0] = 0;
    pm.selected_slot = -1;
    hosts_set_up(false);
}

void printmgr_close_all_slots()
{
    close_slots();
    forget_requests(); // their threads end on their own, unseen
}

void printmgr_build_server_slots()
{
    close_slots();
    slots_built_ms = now_ms();
    bool local = false;
    for (int i = 0; i < pm.printer_count; i++)
        if (pm.printers[i].kind != CONN_REMOTE)
            local = true;
    if (local) {
        copy_text(pm.slots[0].host, PM_HOST_SIZE, pm.local_address);
        pm.slot_count = 1;
    }
    // Slot 0 stays this machine's even when there is no local printer: 'H' slots start at 1.
    if (pm.slot_count == 0)
        pm.slot_count = 1;
    net_host_resolve(pm.slots[0].host, &pm.slots[0].addresses); // an address text: no lookup
    pm.slots[0].placed = 2;
    for (int i = 0; i < pm.printer_count && pm.slot_count < PM_MAX_SLOTS; i++) {
        const PrinterRecord &r = pm.printers[i];
        if (r.kind != CONN_REMOTE || !r.device[0])
            continue;
        char host[PM_HOST_SIZE];
        copy_text(host, sizeof host, r.device);
        bool known = false;
        for (int k = 0; k < pm.slot_count && !known; k++)
            known = strcasecmp(pm.slots[k].host, host) == 0;
        if (!known)
            copy_text(pm.slots[pm.slot_count++].host, PM_HOST_SIZE, host);
    }
    for (int i = 1; i < pm.slot_count; i++) {
        ServerSlot &sl = pm.slots[i];
        if (!hostlink_needs_lookup(sl.host)) {
            net_host_resolve(sl.host, &sl.addresses); // no lookup
            sl.placed = 1;
            sl.phase = SLOT_RESOLVING; // until the earlier slots have their addresses
        } else {
            lookup_start(i);
        }
    }
    relink(-1);
    if (local)
        slot_open(0, true);
    // Address texts connect at once; names when their lookup is in (printmgr_slot_check_pending).
    for (int i = 1; i < pm.slot_count; i++)
        if (slot_place(i))
            slot_open(i, true);
    hosts_set_up(true);
}

int printmgr_slot_check_pending(int i)
{
    ServerSlot &sl = pm.slots[i];
    if (sl.phase == SLOT_RESOLVING) {
        if (!slot_place(i))
            return 0;
        slot_open(i, true);
    } else if (sl.phase == SLOT_RETRY) {
        if (now_ms() < sl.retry_at)
            return 0;
        slot_open(i, false);
        sl.retry_at = now_ms() + 1000;
    }
    if (sl.phase == SLOT_RETRY || sl.phase == SLOT_RESOLVING)
        return 0;
    int connect_ms = 0, reply_ms = 0;
    net_get_timeouts(&connect_ms, &reply_ms);
    if (sl.phase == SLOT_CONNECTING) {
        // A connect the host never completes ends with the connection's time-out, as a
        // greeting that never comes ends with the reply's.
        pollfd p{sl.socket, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) {
            if (now_ms() - phase_since[i] > connect_ms)
                fail_slot(i);
            return 0;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sl.socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            fail_slot(i);
            return 0;
        }
        // The route this connection took tells how the host reaches this machine.
        net_socket_local_address(sl.socket, sl.local);
        uint8_t hello[4];
        printsrv_hello_bytes(hello);
        if (send(sl.socket, hello, 4, MSG_NOSIGNAL) != 4) {
            fail_slot(i);
            return 0;
        }
        sl.phase = SLOT_GREETING;
        phase_since[i] = now_ms();
    }
    if (sl.phase == SLOT_GREETING) {
        pollfd p{sl.socket, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            if (now_ms() - phase_since[i] > reply_ms)
                fail_slot(i);
            return 0;
        }
        uint8_t answer = 0;
        if (recv(sl.socket, &answer, 1, 0) != 1 || answer == 0) {
            fail_slot(i);
            return 0;
        }
        fcntl(sl.socket, F_SETFL, fcntl(sl.socket, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        setsockopt(sl.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        net_apply_reply_timeout(sl.socket);
        sl.phase = SLOT_READY;
        sl.connected = 1;
        return 1;
    }
    return 0;
}

// The slot that serves a Remote printer's host: the first slot of that name, followed to the
// slot it is linked to; -1 when none. Names only, no lookup.
static int slot_of_remote(const PrinterRecord *r)
{
    char host[PM_HOST_SIZE];
    copy_text(host, sizeof host, r->device);
    if (!host[0])
        return -1;
    for (int i = 0; i < pm.slot_count; i++) {
        if (strcasecmp(pm.slots[i].host, host) != 0)
            continue;
        // Links point to earlier slots only.
        while (pm.slots[i].same_as >= 0)
            i = pm.slots[i].same_as;
        return i;
    }
    return -1;
}

int printmgr_slot_of_printer(const PrinterRecord *r)
{
    if (!r)
        return -1;
    if (r->kind == CONN_REMOTE) {
        int i = slot_of_remote(r);
        return i >= 0 && pm.slots[i].connected ? i : -1;
    }
    return pm.slot_count > 0 && pm.slots[0].connected ? 0 : -1;
}

void printmgr_raster_host(const PrinterRecord *r, char out[20])
{
    copy_text(out, 20, pm.local_address);
    if (!r || r->kind != CONN_REMOTE)
        return;
    int i = slot_of_remote(r);
    if (i >= 0 && pm.slots[i].local[0])
        copy_text(out, 20, pm.slots[i].local);
}

// Asks a connected slot for its jobs: at once, or after the profile list in flight there; a job
// list in flight is not asked again.
static void ask_jobs(int i)
{
    if (asks[i].kind == ASK_NONE)
        ask_send(i, ASK_JOBS, nullptr);
    else if (asks[i].kind == ASK_PROFILES)
        asks[i].want_jobs = true;
}

// Advances every slot's connection without waiting. A slot connected now is asked for the
// current printer's profiles, as a printer choice asks them, and for its jobs; true when one
// connected.
static bool slots_advance()
{
    static_assert(PM_MAX_SLOTS <= 32);
    uint32_t now_connected = 0;
    for (int i = 0; i < pm.slot_count; i++)
        if (pm.slots[i].phase != SLOT_EMPTY && pm.slots[i].phase != SLOT_READY && printmgr_slot_check_pending(i))
            now_connected |= 1u << i;
    if (!now_connected)
        return false;
    if (pm.printer)
        printmgr_select_printer();
    for (int i = 0; i < pm.slot_count; i++)
        if (now_connected >> i & 1 && pm.slots[i].connected)
            ask_jobs(i);
    return true;
}

int printmgr_poll_queue()
{
    slots_advance();
    // Each connected slot is asked once a poll; what has come is taken in, the rest as it
    // comes (printmgr_collect_replies).
    for (int i = 0; i < pm.slot_count; i++)
        if (pm.slots[i].connected)
            ask_jobs(i);
    take_in();
    if (printmgr_profiles_arrived())
        printmgr_select_printer();
    return printmgr_jobs_from_slots();
}

// A job is its host's slot and its key: two hosts may hand out the same key.
using JobId = std::pair<int, std::string>;
// Jobs the user deleted, until a table shows them gone: their going is no job that ended.
static std::vector<JobId> own_deletes;

int printmgr_jobs_from_slots()
{
    std::set<JobId> before;
    for (int j = 0; j < pm.job_count; j++)
        before.insert({pm.jobs[j].host_slot, pm.jobs[j].key});
    int n = 0;
    for (int i = 0; i < pm.slot_count; i++)
        if (pm.slots[i].connected)
            n = printmgr_append_jobs(lists[i].jobs.data(), lists[i].jobs.size(), i, pm.jobs, n, PM_MAX_JOBS);
    pm.job_count = n;
    std::set<JobId> after;
    for (int j = 0; j < n; j++)
        after.insert({pm.jobs[j].host_slot, pm.jobs[j].key});
    // Stays set until the timer that beeps for it takes it.
    for (const JobId &k : before) {
        if (after.count(k))
            continue;
        auto own = std::find(own_deletes.begin(), own_deletes.end(), k);
        if (own != own_deletes.end())
            own_deletes.erase(own);
        else
            pm_job_ended = true;
    }
    if (pm.selected[0] && !after.count({pm.selected_slot, pm.selected})) {
        pm.selected[0] = 0;
        pm.selected_slot = -1;
    }
    return n;
}

void printmgr_queue_changed(int slot)
{
    if (slot < 0 || slot >= pm.slot_count)
        return;
    SlotAsk &a = asks[slot];
    if (a.kind == ASK_JOBS)
        a.jobs_stale = true;
    else if (a.kind != ASK_NONE)
        a.want_jobs = true;
}

bool printmgr_replies_pending()
{
    for (int i = 0; i < pm.slot_count; i++)
        if (asks[i].kind != ASK_NONE || pending(pm.slots[i]))
            return true;
    return false;
}

bool printmgr_collect_replies()
{
    bool changed = slots_advance();
    if (take_in())
        changed = true;
    if (changed) {
        if (printmgr_profiles_arrived())
            printmgr_select_printer();
        printmgr_jobs_from_slots();
    }
    return changed;
}

bool printmgr_profiles_arrived()
{
    int slot = printmgr_slot_of_printer(pm.printer);
    return slot >= 0 && lists[slot].profiles_ready && strcmp(lists[slot].profiles_key, pm.folder_key) == 0;
}

PmPrinterState printmgr_printer_state(char host[PM_HOST_SIZE])
{
    host[0] = 0;
    const PrinterRecord *r = pm.printer;
    if (!r)
        return PM_PRINTER_READY;
    int i = -1;
    if (r->kind == CONN_REMOTE) {
        copy_text(host, PM_HOST_SIZE, std::string(r->device, strnlen(r->device, sizeof r->device)).c_str());
        i = slot_of_remote(r);
    } else if (pm.slot_count > 0) {
        copy_text(host, PM_HOST_SIZE, pm.slots[0].host);
        i = 0;
    }
    if (i < 0)
        return PM_PRINTER_NO_ANSWER; // no host named: none to ask
    const ServerSlot &sl = pm.slots[i];
    if (sl.connected && pm.profile_count > 0)
        return PM_PRINTER_READY;
    const SlotLists &l = lists[i];
    if (sl.connected && l.profiles_read && l.profiles.empty() && strcmp(l.profiles_key, pm.folder_key) == 0)
        return PM_PRINTER_NO_PROFILES;
    // A host that failed is not one being reached until it answers a list again: one that
    // greets and then answers garbage connects anew every time.
    return sl.failed ? PM_PRINTER_NO_ANSWER : PM_PRINTER_CONNECTING;
}

int printmgr_profile_list(int slot, const char *key, DirEntry *out, int room)
{
    SlotLists &l = lists[slot];
    const bool same_key = l.profiles_read && strcmp(l.profiles_key, key) == 0;
    if (same_key && l.profiles_ready) {
        l.profiles_ready = false; // shown: the next choice asks again
    } else if (!(asks[slot].kind == ASK_PROFILES && strcmp(asks[slot].key, key) == 0) &&
               !(asks[slot].want_profiles && strcmp(asks[slot].want_key, key) == 0)) {
        // Asked now, or after the request in flight; it comes when it comes.
        if (asks[slot].kind == ASK_NONE) {
            if (!ask_send(slot, ASK_PROFILES, key))
                return -1;
        } else {
            asks[slot].want_profiles = true;
            copy_text(asks[slot].want_key, sizeof asks[slot].want_key, key);
        }
    }
    if (!pm.slots[slot].connected)
        return -1;
    // Until the new list is in, the last one read stands (the profile chosen stays chosen).
    if (!same_key)
        return -2;
    int n = std::min(int(l.profiles.size()), room);
    std::copy(l.profiles.begin(), l.profiles.begin() + n, out);
    return n;
}

const PrintJobRecord *printmgr_selected_job()
{
    if (!pm.selected[0])
        return nullptr;
    for (int j = 0; j < pm.job_count; j++)
        if (pm.jobs[j].host_slot == pm.selected_slot && strncmp(pm.jobs[j].key, pm.selected, sizeof pm.selected) == 0)
            return &pm.jobs[j];
    return nullptr;
}

// ---- queue actions and submissions ----------------------------------------------------------
// Each runs on a connection and a thread of its own, so the window never waits on a host: a
// host that never answers holds only its request until the time-outs end.

namespace {

enum RequestKind { REQ_PUT, REQ_CANCEL, REQ_SUBMIT };
// REQ_GONE: the host is no longer set up (the slots were built again without it): not sent.
// REQ_NO_OUTPUT: the file a print on the host's file printer writes was not learned: not sent.
enum {
    REQ_DONE = 1, REQ_REFUSED = 0, REQ_NO_ANSWER = -1, REQ_UNCONFIRMED = -2, REQ_GIVEN_UP = -3, REQ_GONE = -4,
    REQ_NO_OUTPUT = -5,
};

// The hosts of the slots as the request threads see them, and how many times the slots were
// built: a request waiting for its turn goes out only while its host is still set up. Never
// destroyed: requests left running when the program exits still read it.
struct SetUpHosts {
    std::mutex lock;
    std::vector<std::string> hosts;
    uint32_t built = 0;
};
SetUpHosts &set_up_hosts()
{
    static SetUpHosts *h = new SetUpHosts;
    return *h;
}

void hosts_set_up(bool on)
{
    SetUpHosts &s = set_up_hosts();
    std::lock_guard<std::mutex> g(s.lock);
    s.built++;
    s.hosts.clear();
    for (int i = 0; on && i < pm.slot_count; i++)
        s.hosts.emplace_back(pm.slots[i].host);
}

uint32_t slots_built_now()
{
    SetUpHosts &s = set_up_hosts();
    std::lock_guard<std::mutex> g(s.lock);
    return s.built;
}

// Whether a request's host is set up: the slots were not built again since it was made, or
// one of the new slots has its host.
bool host_set_up(const char *host, uint32_t built)
{
    SetUpHosts &s = set_up_hosts();
    std::lock_guard<std::mutex> g(s.lock);
    if (built == s.built)
        return true;
    for (const std::string &h : s.hosts)
        if (strcasecmp(h.c_str(), host) == 0)
            return true;
    return false;
}

struct HostRequest {
    RequestKind kind = REQ_PUT;
    int slot = -1;
    char key[PRINTSRV_KEY_SIZE] = {};      // the job's (none for a submission)
    char job_printer[PRINTSRV_PRINTER_SIZE] = {}; // a delete's job's printer, as its list named it
    char host[PM_HOST_SIZE] = {};          // the slot's host as the printer list names it
    std::string job_name;                  // the job's, as the user is told of it
    HostTurn turn;                         // among the requests to the host; its thread ends it
    uint32_t built = 0;                    // the slots it was made on (slots_built)
    char address[20] = {};                 // the address the slot's connection goes to
    uint8_t record[JOB_RECORD_SIZE] = {};  // hold, release and submission
    char raster[20] = {};                  // a delete's image files on this machine's server
    std::vector<std::string> images;
    SubmitRef submission;                  // a submission's give-up
    PrinterRecord printer{};               // a submission's printer
    int output = HOST_OUTPUT_NONE;         // what its host said of the file it writes
    int result = REQ_NO_ANSWER;
    bool not_in_queue = false;             // a hold or release the host refused: no such job
    int cleanup = REQ_DONE;
    std::atomic<int> done{0};
};

std::vector<std::shared_ptr<HostRequest>> requests;

void forget_requests()
{
    requests.clear();
}

int connect_result(int s)
{
    return s == -5 ? REQ_REFUSED : REQ_NO_ANSWER;
}

// A print on a printer of a print host ('H') names the file it writes there when the host's
// printer writes files, asked on the request's connection. False when it must not be sent.
bool submit_output(HostRequest &q, int s)
{
    if (q.printer.kind != CONN_REMOTE)
        return true;
    PrintJobRecord r;
    if (job_record_read(q.record, JOB_RECORD_SIZE, &r) != 1)
        return false;
    q.output = prt_host_output_ask(s, &q.printer, r.image_path, r.output_file, sizeof r.output_file);
    if (q.output < HOST_OUTPUT_NONE)
        return false;
    job_record_write(&r, q.record);
    return true;
}

void request_main(void *arg)
{
    std::unique_ptr<std::shared_ptr<HostRequest>> hold(static_cast<std::shared_ptr<HostRequest> *>(arg));
    HostRequest &q = **hold;
    // Requests to one host go out in the order they were made, each after the one before ended;
    // one whose turn never came is not sent.
    HostTurn turn = std::move(q.turn);
    const bool turned = turn.wait();
    const bool gone = turned && !host_set_up(q.host, q.built);
    int s = turned && !gone && q.address[0] ? printsrv_connect(q.address) : -4;
    bool submitted = false;
    if (!turned) {
        q.result = REQ_NO_ANSWER;
    } else if (gone) {
        q.result = REQ_GONE;
    } else if (s < 0) {
        q.result = connect_result(s);
    } else if (q.kind == REQ_PUT) {
        int r = printsrv_put_spool_file(s, q.key, q.record, JOB_RECORD_SIZE);
        q.result = r < 0 ? REQ_NO_ANSWER : r == 1 ? REQ_DONE : REQ_REFUSED;
        q.not_in_queue = r == 0;
    } else if (q.kind == REQ_SUBMIT && !submit_output(q, s)) {
        q.result = q.output == HOST_OUTPUT_NO_ANSWER ? REQ_NO_ANSWER : REQ_NO_OUTPUT;
    } else if (q.kind == REQ_SUBMIT) {
        submitted = true;
        // The request's connection serves the submission; a settling later connects anew.
        auto first = std::make_shared<int>(s);
        const std::string address = q.address;
        SubmitLink link = [first, address](const SubmitTalk &talk) {
            int c = std::exchange(*first, -1);
            const bool own = c < 0;
            if (own)
                c = printsrv_connect(address.c_str());
            if (c < 0)
                return c == -5 ? -1 : 0;
            talk(c);
            if (own)
                net_close(c);
            return 1;
        };
        switch (job_submit_run(q.submission, link, q.record)) {
        case SUBMIT_DONE: q.result = REQ_DONE; break;
        case SUBMIT_REFUSED: q.result = REQ_REFUSED; break;
        case SUBMIT_UNCONFIRMED: q.result = REQ_UNCONFIRMED; break;
        case SUBMIT_GIVEN_UP:
        case SUBMIT_NOT_WITHDRAWN: q.result = REQ_GIVEN_UP; break; // told by job_submit_notices
        default: q.result = REQ_NO_ANSWER; break;
        }
    } else {
        // A reply 0 is done only when the job is gone (it may have been already); one the host
        // could not delete stays in its queue, its images with it.
        int again = -1;
        int r = printsrv_cancel_job_asking_again(s, q.key, q.job_printer, &again);
        if (again >= 0) {
            net_close(s);
            s = again;
        }
        q.result = r < 0 ? REQ_NO_ANSWER : r == 1 ? REQ_DONE : REQ_REFUSED;
        turn.end(); // the host is done with; its next request need not wait for the images
        if (r == 1 && !q.images.empty()) {
            // This machine's server is often the job's own host: its connection serves both.
            int c = strcmp(q.raster, q.address) == 0 ? s : printsrv_connect(q.raster);
            if (c < 0) {
                q.cleanup = REQ_NO_ANSWER;
            } else {
                for (const std::string &path : q.images)
                    if (printsrv_delete_file(c, path.c_str()) < 0) {
                        q.cleanup = REQ_NO_ANSWER;
                        break;
                    }
                if (c != s)
                    net_close(c);
            }
        }
    }
    if (s >= 0)
        net_close(s);
    // A submission that did not run is no longer under way.
    if (q.kind == REQ_SUBMIT && !submitted)
        job_submit_drop(q.submission);
    turn.end();
    q.done.store(1, std::memory_order_release);
}

// The address a slot's connection goes to (this machine's server on loopback).
void slot_address(int i, char out[20])
{
    out[0] = 0;
    const ServerSlot &sl = pm.slots[i];
    uint32_t peer;
    int port;
    if (net_socket_peer(sl.socket, &peer, &port))
        net_address_text(peer, out);
    else if (i == 0)
        copy_text(out, 20, "127.0.0.1");
    else if (sl.addresses.count > 0)
        net_address_text(sl.addresses.address[0], out);
}

// Starts a request on the job's slot; false when no thread could start (nothing was sent).
bool request_start(std::shared_ptr<HostRequest> q)
{
    copy_text(q->host, sizeof q->host, pm.slots[q->slot].host);
    slot_address(q->slot, q->address);
    if (q->kind == REQ_SUBMIT)
        q->job_name.assign(reinterpret_cast<const char *>(q->record) + 2, strnlen(reinterpret_cast<const char *>(q->record) + 2, 80));
    q->built = slots_built_now();
    q->turn = HostTurn(q->host); // a request that never starts ends it as it goes
    auto *arg = new std::shared_ptr<HostRequest>(q);
    if (sys_start_thread(request_main, arg) == -1) {
        delete arg;
        return false;
    }
    requests.push_back(std::move(q));
    return true;
}

// Takes a job its host no longer has out of that host's last list.
void drop_listed_job(const char *host, const char *key)
{
    for (int i = 0; i < pm.slot_count; i++) {
        if (strcasecmp(pm.slots[i].host, host) != 0)
            continue;
        std::vector<uint8_t> &jobs = lists[i].jobs;
        for (size_t at = 0; at + JOB_RECORD_SIZE <= jobs.size();) {
            PrintJobRecord r;
            if (job_record_read(jobs.data() + at, JOB_RECORD_SIZE, &r) == 1 &&
                strncmp(r.key, key, PRINTSRV_KEY_SIZE) == 0)
                jobs.erase(jobs.begin() + long(at), jobs.begin() + long(at + JOB_RECORD_SIZE));
            else
                at += JOB_RECORD_SIZE;
        }
    }
}

void tell_no_answer(const char *host)
{
    char text[160];
    snprintf(text, sizeof text, msg_format(MSG_NO_ANSWER, "The print server %s does not answer."), host);
    printmgr_message(text);
}

// A request no thread could take is not sent: waiting on its host here would freeze the window.
void tell_no_thread(const std::string &job_name)
{
    printmgr_message(XwNoThreadText(job_name.c_str()).c_str());
}

void tell_gone(const char *host)
{
    char text[160];
    snprintf(text, sizeof text,
             msg_format(MSG_HOST_GONE, "The print server %s is no longer set up: request not sent."), host);
    printmgr_message(text);
}

} // namespace

bool printmgr_job_busy(int slot, const char *key)
{
    // By the host's name: the slots may have been numbered anew since a request began.
    if (slot < 0 || slot >= pm.slot_count)
        return false;
    for (const auto &q : requests)
        if (strcasecmp(q->host, pm.slots[slot].host) == 0 &&
            (key ? q->kind != REQ_SUBMIT && strncmp(q->key, key, PRINTSRV_KEY_SIZE) == 0 : q->kind == REQ_SUBMIT))
            return true;
    return false;
}

bool printmgr_requests_running()
{
    return !requests.empty();
}

bool printmgr_finish_requests()
{
    // Taken out of the list first: a message box runs a loop in which this is called again.
    std::vector<std::shared_ptr<HostRequest>> ended;
    for (size_t k = 0; k < requests.size();) {
        if (requests[k]->done.load(std::memory_order_acquire)) {
            ended.push_back(requests[k]);
            requests.erase(requests.begin() + long(k));
        } else {
            k++;
        }
    }
    for (const auto &q : ended) {
        printmgr_queue_changed(q->slot);
        if (q->kind == REQ_CANCEL && q->result != REQ_DONE)
            std::erase(own_deletes, JobId{q->slot, q->key}); // the job may stay: its end is news
        if (q->result == REQ_GONE) {
            tell_gone(q->host);
        } else if (q->result == REQ_NO_ANSWER) {
            tell_no_answer(q->host);
        } else if (q->result == REQ_UNCONFIRMED) {
            printmgr_message(job_submit_unconfirmed_text(q->host).c_str());
        } else if (q->result == REQ_NO_OUTPUT) {
            printmgr_message(prt_host_output_text(q->output, &q->printer).c_str());
        } else if (q->not_in_queue) {
            // The job went meanwhile: the queue shows it gone as the user reads why, and is
            // asked again.
            drop_listed_job(q->host, q->key);
            printmgr_poll_queue();
            printmgr_enable_buttons();
            printmgr_event(6);
            printmgr_message(msg_format(MSG_NOT_IN_QUEUE, "The job is no longer in the queue."));
        } else if (q->result == REQ_REFUSED && q->kind == REQ_SUBMIT) {
            PrintJobRecord r;
            const bool read = job_record_read(q->record, JOB_RECORD_SIZE, &r) == 1;
            printmgr_message(prt_host_refused_text(&q->printer, read ? r.output_file : nullptr).c_str());
        } else if (q->result == REQ_REFUSED && q->kind == REQ_CANCEL) {
            printmgr_message(job_submit_kept_text(q->host).c_str());
        } else if (q->result == REQ_REFUSED)
            printmgr_message(msg_text(MSG_JOB_REFUSED));
        if (q->cleanup == REQ_NO_ANSWER)
            tell_no_answer(q->raster);
    }
    return !ended.empty();
}

int printmgr_toggle_hold()
{
    const PrintJobRecord *sel = printmgr_selected_job();
    if (!sel || job_is_spooler_entry(sel) || !printsrv_key_valid(sel->key) || sel->host_slot >= pm.slot_count ||
        printmgr_job_busy(sel->host_slot, sel->key))
        return -1;
    PrintJobRecord j = *sel;
    if (j.state < JOB_HELD)
        job_hold(&j);
    else
        job_release(&j);
    auto q = std::make_shared<HostRequest>();
    q->kind = REQ_PUT;
    q->slot = j.host_slot;
    q->job_name.assign(j.job_name, strnlen(j.job_name, sizeof j.job_name));
    copy_text(q->key, sizeof q->key, j.key);
    job_record_write(&j, q->record);
    if (!request_start(q)) {
        tell_no_thread(q->job_name);
        return -1;
    }
    return 0;
}

// Whether a job's raster host is this machine (only then are its image files ours to delete).
static bool raster_host_is_here(const PrintJobRecord &j)
{
    if (strcmp(j.raster_host, pm.local_address) == 0 || strcmp(j.raster_host, "127.0.0.1") == 0)
        return true;
    // This machine's address toward the job's host, as its slot learned it when it connected.
    const char *local = j.host_slot < pm.slot_count ? pm.slots[j.host_slot].local : "";
    return local[0] && strcmp(local, j.raster_host) == 0;
}

int printmgr_delete_job()
{
    const PrintJobRecord *sel = printmgr_selected_job();
    if (!sel || sel->host_slot >= pm.slot_count || printmgr_job_busy(sel->host_slot, sel->key))
        return -1;
    PrintJobRecord j = *sel;
    auto q = std::make_shared<HostRequest>();
    q->kind = REQ_CANCEL;
    q->slot = j.host_slot;
    q->job_name.assign(j.job_name, strnlen(j.job_name, sizeof j.job_name));
    copy_text(q->key, sizeof q->key, j.key);
    copy_text(q->job_printer, sizeof q->job_printer, j.printer);
    if (j.delete_images && raster_host_is_here(j)) {
        copy_text(q->raster, sizeof q->raster, j.raster_host);
        if (j.page_count == 0) {
            q->images.emplace_back(j.image_path, strnlen(j.image_path, sizeof j.image_path));
        } else {
            char path[PRINTSRV_PATH_SIZE];
            for (int p = 0; p < j.page_count; p++)
                if (job_page_name(j.image_path, p, path, sizeof path))
                    q->images.emplace_back(path);
            // The name the pages were made after goes with them.
            q->images.emplace_back(j.image_path, strnlen(j.image_path, sizeof j.image_path));
        }
    }
    // Not sent, the job stays chosen and its going stays news.
    if (!request_start(q)) {
        tell_no_thread(q->job_name);
        return -1;
    }
    pm.selected[0] = 0;
    pm.selected_slot = -1;
    if (own_deletes.size() >= PM_MAX_JOBS)
        own_deletes.erase(own_deletes.begin());
    own_deletes.push_back({j.host_slot, j.key});
    return 0;
}

int printmgr_submit(uint8_t record[JOB_RECORD_SIZE])
{
    int i = printmgr_slot_of_printer(pm.printer);
    if (i < 0) {
        printmgr_message(msg_text(MSG_NO_RASTER_HOST));
        return -1;
    }
    if (printmgr_job_busy(i, nullptr))
        return -1;
    auto q = std::make_shared<HostRequest>();
    q->kind = REQ_SUBMIT;
    q->slot = i;
    q->submission = job_submit_begin(pm.slots[i].host);
    q->printer = *pm.printer;
    memcpy(q->record, record, JOB_RECORD_SIZE);
    if (!request_start(q)) {
        job_submit_drop(q->submission);
        tell_no_thread(q->job_name);
        return -1;
    }
    return 0;
}

void printmgr_give_up_submissions(int ms)
{
    job_submit_quit(ms, [](std::function<void()> work) { XwRunAside(msg_text(143), msg_text(41), std::move(work)); });
    printmgr_show_notices();
}

void printmgr_show_notices()
{
    job_submit_tell_notices(printmgr_message);
}

bool printmgr_requests_quit(int ms)
{
    // The wait has its own references: given up, it runs on after the list is gone. A print
    // being sent is not waited for here: its submission was given up, waited for and told of
    // on its own (printmgr_give_up_submissions), so each print is told once.
    std::vector<std::shared_ptr<HostRequest>> running;
    for (const auto &q : requests)
        if (q->kind != REQ_SUBMIT)
            running.push_back(q);
    auto ended = [running] {
        for (const auto &q : running)
            if (!q->done.load(std::memory_order_acquire))
                return false;
        return true;
    };
    // A box with Cancel shows once the wait takes more than a moment.
    if (!ended())
        XwRunAside(msg_text(143), msg_text(41), [ended, ms] { sys_wait_while([&] { return !ended(); }, std::max(ms, 0)); });
    printmgr_finish_requests();
    std::string not_done;
    for (const auto &q : requests) {
        if (q->kind == REQ_SUBMIT)
            continue;
        if (!not_done.empty())
            not_done += ", ";
        not_done += q->job_name + " (" + q->host + ")";
    }
    forget_requests();
    if (not_done.empty())
        return true;
    char text[600];
    snprintf(text, sizeof text, msg_format(MSG_NOT_DONE, "Not done, the program ended: %s"), not_done.c_str());
    printmgr_message(text);
    return false;
}
