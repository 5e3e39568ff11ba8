// Command handlers: job list, printer and scanner lists, spool uploads, gamut files, job
// keys, cancels, page-image deletion, the raster handover, profile lists and proofing.
#include "kvtnetd/netd.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "platform/spooler/spooler.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

void (*netd_spool_stat_hook)(struct stat *st);

namespace {

constexpr bool host_big = std::endian::native == std::endian::big;
enum {
    MAX_JOB_RECORDS = PRINTSRV_LIST_JOBS, // what clients hold: the wire's room
    MAX_SPOOLER_JOBS = 50,        // per printer
    MAX_PROFILES = 50,            // what clients hold
    MAX_LIST_FILE = 16 << 20,     // "PrinterList" is 561,153 bytes
    MAX_DISCARD = 64 << 10,       // a wrong upload this small is read past to stay in step
    PROOF_FAILED = -1,
};

bool recv_field(NetdConnection *c, void *p, size_t n)
{
    return netd_recv(c, p, n) == int(n);
}

bool send_u32(NetdConnection *c, uint32_t v, bool converted)
{
    uint8_t b[4];
    put_u32(b, v, converted ? host_big != c->swap : host_big);
    return netd_send(c, b, 4) == 4;
}

bool recv_u32(NetdConnection *c, uint32_t *v, bool converted)
{
    uint8_t b[4];
    if (!recv_field(c, b, 4))
        return false;
    *v = get_u32(b, converted ? host_big != c->swap : host_big);
    return true;
}

bool send_byte(NetdConnection *c, uint8_t b)
{
    return netd_send(c, &b, 1) == 1;
}

// Reads and drops n bytes.
bool discard(NetdConnection *c, uint32_t n)
{
    uint8_t buf[8192];
    while (n) {
        size_t k = n < sizeof buf ? n : sizeof buf;
        if (!recv_field(c, buf, k))
            return false;
        n -= uint32_t(k);
    }
    return true;
}

bool terminated(const uint8_t *p, size_t width)
{
    return memchr(p, 0, width) != nullptr;
}


// ---- Job list ----

void build_printer_table(NetdConnection *c)
{
    c->printers_built = true;
    std::vector<SpoolerPrinter> printers;
    if (spooler_printers(&printers) < 0)
        return;
    for (const SpoolerPrinter &p : printers) {
        NetdPrinterSlot slot{};
        copy_text(slot.name, sizeof slot.name, p.name.c_str());
        slot.open = !p.name.empty() && p.name.size() < sizeof slot.name;
        c->printers.push_back(slot);
    }
}

// State and status text of a system job, by the first row that applies; false: not listed.
bool spooler_state(const SpoolerJob &j, uint8_t *state, std::string *text)
{
    struct Row { uint32_t bit; uint8_t state; const char *text; };
    static const Row rows[] = {
        {SPOOLER_JOB_ERROR, JOB_RETRY, "error"},
        {SPOOLER_JOB_PAPEROUT, JOB_RETRY, "paper out"},
        {SPOOLER_JOB_HELD, JOB_SPOOLER_HELD, "job held"},
        {SPOOLER_JOB_PAUSED, JOB_SPOOLER_STOPPED, "stopped"},
        {SPOOLER_JOB_DELETING, JOB_SPOOLER_CANCELLED, "cancelled"},
        {SPOOLER_JOB_PRINTING, JOB_SPOOLER_PRINTING, "printing"},
        {SPOOLER_JOB_PRINTED, JOB_SPOOLER_COMPLETED, "completed"},
    };
    if (!j.status_text.empty()) {
        *state = JOB_PRINTING;
        *text = j.status_text;
        return true;
    }
    for (const Row &r : rows) {
        if (j.status & r.bit) {
            *state = r.state;
            *text = r.text;
            return true;
        }
    }
    if (j.status & SPOOLER_JOB_SPOOLING)
        return false;
    *state = JOB_SPOOLER_OTHER;
    *text = "unknown status";
    return true;
}

void spooler_record(int index, const char *printer, const SpoolerJob &j, uint8_t state, const std::string &text,
                    uint8_t rec[JOB_RECORD_SIZE])
{
    memset(rec, 0, JOB_RECORD_SIZE);
    rec[1] = state;
    put_text(rec + 2, 80, j.document.c_str());
    put_text(rec + 82, 80, text.c_str());
    put_text(rec + 162, 80, printer);
    char key[32];
    snprintf(key, sizeof key, "*%d-%d", index, j.id);
    put_text(rec + 922, 16, key);
    const char *machine = j.host.c_str();
    if (strncmp(machine, "\\\\", 2) == 0)
        machine += 2;
    put_text(rec + 958, 64, machine);
    put_text(rec + 1022, 64, j.user.c_str());
}

// ---- Spool uploads ----

// The printer of this host that a job names, from "PrinterList".
bool find_printer(const char *name, PrinterRecord *out)
{
    std::vector<uint8_t> raw;
    if (!file_read_all((netd.varonte + "/PrinterList").c_str(), MAX_LIST_FILE, &raw))
        return false;
    auto list = std::make_unique<PrinterRecord[]>(PRT_MAX_PRINTERS);
    int n = prt_list_parse(raw.data(), raw.size(), list.get());
    for (int i = 0; i < n; i++) {
        if (strcmp(list[i].name, name) == 0) {
            *out = list[i];
            return true;
        }
    }
    return false;
}

std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// A file printer's output: a plain name directly in the printer's configured folder.
bool output_file_ok(const char *out, const PrinterRecord &printer)
{
    if (!*out)
        return true;
    if (printer.kind != CONN_FILE || !printer.device[0])
        return false;
    const char *slash = strrchr(out, '/');
    if (!slash || !printsrv_plain_name(slash + 1, 256))
        return false;
    std::string folder = resolved(std::string(out, size_t(slash - out)));
    return !folder.empty() && folder == resolved(sys_stored_path(printer.device, sizeof printer.device));
}

// A new job as a client builds it; only such records become spool files.
bool job_record_ok(NetdConnection *c, const uint8_t *rec)
{
    static const int texts[][2] = {{2, 80},    {82, 80},   {162, 80}, {243, 80},  {323, 40},
                                   {363, 41},  {410, 256}, {666, 256}, {922, 16}, {938, 20},
                                   {958, 64},  {1022, 64}, {1132, 100}};
    for (const auto &t : texts)
        if (!terminated(rec + t[0], size_t(t[1])))
            return false;
    if (rec[1] != JOB_QUEUED && rec[1] != JOB_HELD)
        return false;
    if (!c->peer[0] || strcmp(reinterpret_cast<const char *>(rec + 938), c->peer) != 0)
        return false;
    // A printer of another host prints there: no daemon here would ever take the job.
    PrinterRecord printer;
    if (!find_printer(reinterpret_cast<const char *>(rec + 162), &printer) || printer.kind == CONN_REMOTE)
        return false;
    return output_file_ok(reinterpret_cast<const char *>(rec + 666), printer);
}

bool write_all(int fd, const uint8_t *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

// Creates the spool file of a new key from the record: written beside it, then renamed into
// place only when no file of that key exists.
bool store_new(const std::string &path, const char *key, const uint8_t *rec)
{
    std::string tmp = netd.spool + "/." + key + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, rec, JOB_RECORD_SIZE);
    ok = close(fd) == 0 && ok;
    if (ok && renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        ok = false;
    if (!ok)
        unlink(tmp.c_str());
    else
        sys_file_written(path.c_str());
    return ok;
}

// ---- Job keys ----

// A key is its text read as a number: seconds times KEY_SPAN plus a counter. Numbers only grow,
// across restarts too: numbers below the mark in the data folder may have been handed out by
// an earlier run, so a run begins no lower, nor below the clock or any spool file's key.
// A second whose counter runs out goes on in the next second's numbers.
constexpr uint64_t KEY_SPAN = 100000;
constexpr uint64_t KEY_LIMIT = 1000000000000000; // 15 digits
enum {
    KEY_BLOCK = 1000, // numbers reserved by one write of the mark
    KEY_TRIES = 1000, // keys of existing spool files passed over at most
};

// Keys handed out by command 5 and not stored yet: only these take a new job, so an upload of
// a job that ended or was cancelled never brings it back. Each client address has its own
// ring (its oldest key goes first), so no client's requests push out another's keys; an
// address with no key left out gives its room back.
struct IssuedPeer {
    char peer[64];
    uint64_t keys[NETD_PEER_KEYS]; // key numbers, 0 for a free entry
    size_t next;
    size_t live;
    uint64_t asked; // the request count when it last asked
};
struct KeyState {
    uint64_t next = 0;     // the lowest number that may be handed out
    uint64_t reserved = 0; // numbers below it are covered by the mark
    uint64_t requests = 0;
    std::vector<std::unique_ptr<IssuedPeer>> peers;
};
// Also orders a new job's store against a cancel of its key.
std::mutex issued_lock;
KeyState key_state;

// The number of a key this server makes; 0 for any other text.
uint64_t key_number(const char *key, size_t width)
{
    return printsrv_key_valid(key, width) ? strtoull(key, nullptr, 10) : 0;
}

std::string mark_path()
{
    return netd.varonte + "/JobKeyMark";
}

uint64_t mark_read()
{
    char text[32];
    long n = file_read_prefix(mark_path().c_str(), text, sizeof text - 1, true);
    if (n < 0)
        return 0;
    text[n] = 0;
    text[strcspn(text, "\n")] = 0;
    uint64_t mark = key_number(text, sizeof text);
    if (!mark)
        netd_log("Job key mark unreadable");
    return mark;
}

bool mark_write(uint64_t mark)
{
    char text[32];
    int n = snprintf(text, sizeof text, "%015llu\n", (unsigned long long)mark);
    return file_write_atomic(mark_path().c_str(), text, size_t(n)) == 0;
}

// The highest key of the spool files present.
uint64_t spool_key_top()
{
    uint64_t top = 0;
    DIR *d = opendir(netd.spool.c_str());
    if (!d)
        return 0;
    while (dirent *de = readdir(d)) {
        char key[PRINTSRV_KEY_SIZE];
        if (strlen(de->d_name) != 19 || strcmp(de->d_name + 15, ".spl") != 0)
            continue;
        memcpy(key, de->d_name, 15);
        key[15] = 0;
        top = std::max(top, key_number(key, sizeof key));
    }
    closedir(d);
    return top;
}

uint64_t clock_floor()
{
    time_t now = netd_key_clock();
    return now > 0 ? std::min(uint64_t(now) * KEY_SPAN, KEY_LIMIT) : 0;
}

// A key never handed out before, whose spool file does not exist; false when none can be
// made (the mark cannot be kept). Under issued_lock.
bool make_key(char out[PRINTSRV_KEY_SIZE])
{
    memset(out, 0, PRINTSRV_KEY_SIZE);
    uint64_t v = std::max(key_state.next, clock_floor());
    for (int tries = 0; tries < KEY_TRIES && v + KEY_BLOCK < KEY_LIMIT; tries++, v++) {
        printsrv_key_make(out, int64_t(v / KEY_SPAN), uint32_t(v % KEY_SPAN));
        struct stat st;
        if (lstat((netd.spool + "/" + out + ".spl").c_str(), &st) == 0 || errno != ENOENT)
            continue;
        if (v >= key_state.reserved) {
            const uint64_t mark = v + KEY_BLOCK;
            if (!mark_write(mark)) {
                netd_log("Cannot write the job key mark: %s", strerror(errno));
                break;
            }
            key_state.reserved = mark;
        }
        key_state.next = v + 1;
        return true;
    }
    memset(out, 0, PRINTSRV_KEY_SIZE);
    return false;
}

IssuedPeer *issued_peer(const char *peer)
{
    for (const auto &p : key_state.peers)
        if (strcmp(p->peer, peer) == 0)
            return p.get();
    return nullptr;
}

void issued_add(const char *peer, uint64_t key)
{
    IssuedPeer *p = issued_peer(peer);
    if (!p) {
        if (key_state.peers.size() >= NETD_KEY_PEERS) {
            // Every room holds keys still out: the address that asked longest ago loses them.
            auto oldest = std::min_element(key_state.peers.begin(), key_state.peers.end(),
                                           [](const auto &a, const auto &b) { return a->asked < b->asked; });
            key_state.peers.erase(oldest);
        }
        key_state.peers.push_back(std::make_unique<IssuedPeer>());
        p = key_state.peers.back().get();
        copy_text(p->peer, sizeof p->peer, peer);
    }
    p->asked = ++key_state.requests;
    if (!p->keys[p->next])
        p->live++;
    p->keys[p->next] = key;
    p->next = (p->next + 1) % NETD_PEER_KEYS;
}

// The entry of a key its address has out, or null.
uint64_t *issued_find(IssuedPeer *p, uint64_t key)
{
    if (!p || !key)
        return nullptr;
    for (uint64_t &k : p->keys)
        if (k == key)
            return &k;
    return nullptr;
}

void issued_drop(IssuedPeer *p, uint64_t *entry)
{
    *entry = 0;
    if (--p->live == 0)
        std::erase_if(key_state.peers, [p](const auto &q) { return q.get() == p; });
}

// Stores a new job under a key handed out to this address and not yet used; the key is used
// up once stored.
bool store_issued(const std::string &path, const char *peer, const char *key, const uint8_t *rec)
{
    std::lock_guard<std::mutex> g(issued_lock);
    IssuedPeer *p = issued_peer(peer);
    uint64_t *entry = issued_find(p, key_number(key, PRINTSRV_KEY_SIZE));
    if (!entry || !store_new(path, key, rec))
        return false;
    issued_drop(p, entry);
    return true;
}

// A hold or release: only the stored record's state byte changes.
bool store_state(const std::string &path, uint8_t state)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= JOB_RECORD_SIZE &&
              pwrite(fd, &state, 1, 1) == 1;
    ok = close(fd) == 0 && ok;
    return ok;
}

// The print daemons started by uploads, one per printer: whether one runs and whether an
// upload came while it ran.
struct DaemonSlot {
    bool running = false;
    bool again = false;
};
std::mutex daemon_lock;
std::map<std::string, DaemonSlot> daemon_slots;

// The print daemon reaches this server on the port it listens on, whatever the environment says.
struct DaemonEnv {
    char port[40];
    const char *entries[2] = {port, nullptr};
    DaemonEnv()
    {
        const int bound = netd_bound_port();
        snprintf(port, sizeof port, "VARONTE_PRINTSRV_PORT=%d", bound);
        if (bound <= 0)
            entries[0] = nullptr;
    }
};

intptr_t spawn_daemon(const std::string &printer)
{
    const char *const argv[] = {printer.c_str(), nullptr};
    DaemonEnv env;
    SysSpawnOptions opts;
    opts.env = env.entries;
    intptr_t pid = sys_spawn_opts(netd.settings.daemon_path.c_str(), argv, &opts);
    if (pid <= 0)
        netd_log("Cannot start %s", netd.settings.daemon_path.c_str());
    return pid;
}

struct DaemonRun {
    std::string printer;
    intptr_t pid;
};

// Waits for a printer's daemon (it replaces itself after every page copy, keeping its process)
// and starts it once more when an upload came meanwhile, so no job waits for the next upload.
void watch_daemon(void *arg)
{
    std::unique_ptr<DaemonRun> run(static_cast<DaemonRun *>(arg));
    for (;;) {
        sys_process_wait(run->pid, -1);
        std::lock_guard<std::mutex> g(daemon_lock);
        DaemonSlot &slot = daemon_slots[run->printer];
        run->pid = slot.again ? spawn_daemon(run->printer) : -1;
        slot.again = false;
        if (run->pid <= 0) {
            slot.running = false;
            break;
        }
    }
    netd.daemons--;
}

// ---- Job list: the spool heads ----

// A spool file's head as last read, with what identifies that version of the file.
struct SpoolHead {
    int64_t size;
    timespec mtime, ctime;
    ino_t ino;
    uint8_t rec[JOB_RECORD_SIZE];
};
std::mutex head_lock;
std::map<std::string, SpoolHead> head_cache;

// Time stamps are coarse: a file changed this close to its reading may change again with the
// same time and size, so such a head is read again next time.
constexpr int64_t HEAD_SETTLE_NS = 50'000'000;

int64_t ns_of(const timespec &t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool same_file(const SpoolHead &h, const struct stat &st)
{
    return h.size == st.st_size && h.ino == st.st_ino && ns_of(h.mtime) == ns_of(st.st_mtim) &&
           ns_of(h.ctime) == ns_of(st.st_ctim);
}

// The heads of the spool files, in name order, at most 256 whole records. A head is read
// only when its file is new or its name, size or modification time changed since.
void spool_heads(std::vector<uint8_t> *out)
{
    std::vector<DirItem> names;
    int dir = open(netd.spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = dir >= 0 ? fdopendir(dir) : nullptr;
    if (!d) {
        if (dir >= 0)
            close(dir);
        return;
    }
    while (dirent *de = readdir(d)) {
        if (de->d_name[0] == '.' || !sys_wildcard_match("*.spl", de->d_name))
            continue;
        DirItem e;
        e.name = de->d_name;
        names.push_back(std::move(e));
    }
    std::sort(names.begin(), names.end(),
              [](const DirItem &a, const DirItem &b) { return sys_dir_compare_by(&a, &b, SYS_SORT_NAME) < 0; });
    out->reserve(size_t(MAX_JOB_RECORDS) * JOB_RECORD_SIZE);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    for (size_t i = 0; i < names.size() && out->size() / JOB_RECORD_SIZE < MAX_JOB_RECORDS; i++) {
        const char *name = names[i].name.c_str();
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_size < JOB_RECORD_SIZE)
            continue;
        if (netd_spool_stat_hook)
            netd_spool_stat_hook(&st);
        {
            std::lock_guard<std::mutex> g(head_lock);
            auto it = head_cache.find(name);
            if (it != head_cache.end() && same_file(it->second, st)) {
                out->insert(out->end(), it->second.rec, it->second.rec + JOB_RECORD_SIZE);
                continue;
            }
        }
        SpoolHead h{int64_t(st.st_size), st.st_mtim, st.st_ctim, st.st_ino, {}};
        int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat again;
        bool whole = fd >= 0 && pread(fd, h.rec, sizeof h.rec, 0) == ssize_t(sizeof h.rec);
        const bool stated = fd >= 0 && fstat(fd, &again) == 0;
        if (stated && netd_spool_stat_hook)
            netd_spool_stat_hook(&again);
        bool steady = whole && stated && same_file(h, again) &&
                      ns_of(now) - ns_of(st.st_mtim) > HEAD_SETTLE_NS && ns_of(now) - ns_of(st.st_ctim) > HEAD_SETTLE_NS;
        if (fd >= 0)
            close(fd);
        if (!whole)
            continue;
        out->insert(out->end(), h.rec, h.rec + JOB_RECORD_SIZE);
        std::lock_guard<std::mutex> g(head_lock);
        if (steady)
            head_cache[name] = h;
        else
            head_cache.erase(name);
    }
    closedir(d);
    // Heads of files that went (finished or cancelled jobs) are dropped.
    std::lock_guard<std::mutex> g(head_lock);
    if (head_cache.size() > names.size() + 64) {
        std::map<std::string, SpoolHead> kept;
        for (const DirItem &e : names) {
            auto it = head_cache.find(e.name);
            if (it != head_cache.end())
                kept.insert(*it);
        }
        head_cache.swap(kept);
    }
}

// ---- Profile list ----

uint32_t profile_time(const std::string &folder, const char *name)
{
    static const char *const exts[] = {"gamut", "icc", "icm"};
    for (const char *e : exts) {
        struct stat st;
        if (stat((folder + "/" + name + "." + e).c_str(), &st) == 0)
            return uint32_t(st.st_mtime);
    }
    return 0;
}

// ---- Printer and scanner lists, page images ----

bool list_file(NetdConnection *c, const char *name)
{
    std::vector<uint8_t> data;
    if (!file_read_all((netd.varonte + "/" + name).c_str(), MAX_LIST_FILE, &data) || data.size() < 2 || data[0] == 0)
        return send_byte(c, 0);
    // The mark byte, then the rest of the file.
    return send_byte(c, data[0]) && send_u32(c, uint32_t(data.size() - 1), true) &&
           netd_send(c, data.data() + 1, data.size() - 1) == int(data.size() - 1);
}

bool is_hex(char ch)
{
    return isxdigit(uint8_t(ch)) != 0;
}

// The printer a spool file's job names; "" when the file or its name cannot be read.
std::string spool_printer(const std::string &path)
{
    uint8_t head[JOB_RECORD_SIZE];
    if (file_read_prefix(path.c_str(), head, sizeof head, true) != long(sizeof head) || !terminated(head + 162, 80))
        return "";
    return reinterpret_cast<const char *>(head + 162);
}

} // namespace

void netd_start_printer_daemon(const char *printer)
{
    // A name the daemon would read as one of its options is no printer it can serve.
    if (!printer[0] || printer[0] == '-')
        return;
    {
        std::lock_guard<std::mutex> g(daemon_lock);
        auto it = daemon_slots.find(printer);
        if (it != daemon_slots.end() && it->second.running) {
            it->second.again = true;
            return;
        }
    }
    // Printers of other hosts are printed there.
    PrinterRecord p;
    if (!find_printer(printer, &p) || p.kind == CONN_REMOTE)
        return;
    std::lock_guard<std::mutex> g(daemon_lock);
    DaemonSlot &slot = daemon_slots[printer];
    if (slot.running) {
        slot.again = true;
        return;
    }
    auto *run = new DaemonRun{printer, spawn_daemon(printer)};
    if (run->pid <= 0) {
        delete run;
        return;
    }
    slot.running = true;
    netd.daemons++;
    if (sys_start_thread(watch_daemon, run) < 0) {
        // Without a watcher the slot would be held for ever.
        netd.daemons--;
        slot.running = false;
        delete run;
    }
}

void netd_start_waiting_daemons()
{
    std::set<std::string> printers;
    if (DIR *d = opendir(netd.spool.c_str())) {
        while (dirent *de = readdir(d)) {
            struct stat st;
            if (de->d_name[0] == '.' || !sys_wildcard_match("*.spl", de->d_name) ||
                fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::string printer = spool_printer(netd.spool + "/" + de->d_name);
            if (!printer.empty())
                printers.insert(printer);
        }
        closedir(d);
    }
    // Each daemon takes its printer's lock, so one that still runs from before keeps it.
    for (const std::string &p : printers)
        netd_start_printer_daemon(p.c_str());
}

int netd_cmd_job_list(NetdConnection *c)
{
    std::vector<uint8_t> &spool = c->heads;
    spool.clear();
    spool_heads(&spool);

    // System jobs come first on the wire; the suite's own jobs keep their room.
    if (!c->printers_built)
        build_printer_table(c);
    size_t room = MAX_JOB_RECORDS - spool.size() / JOB_RECORD_SIZE;
    std::vector<uint8_t> &out = c->reply;
    out.clear();
    out.reserve(size_t(MAX_JOB_RECORDS) * JOB_RECORD_SIZE);
    for (size_t i = 0; i < c->printers.size() && room; i++) {
        if (!c->printers[i].open)
            continue;
        std::vector<SpoolerJob> jobs;
        if (spooler_jobs(c->printers[i].name, MAX_SPOOLER_JOBS, &jobs) < 0)
            continue;
        for (size_t j = 0; j < jobs.size() && j < MAX_SPOOLER_JOBS && room; j++) {
            uint8_t state;
            std::string text;
            if (!spooler_state(jobs[j], &state, &text))
                continue;
            uint8_t rec[JOB_RECORD_SIZE];
            spooler_record(int(i), c->printers[i].name, jobs[j], state, text, rec);
            out.insert(out.end(), rec, rec + sizeof rec);
            room--;
        }
    }
    out.insert(out.end(), spool.begin(), spool.end());
    for (size_t r = 0; r < out.size(); r += JOB_RECORD_SIZE)
        for (size_t k = 958; k < 958 + 64 && out[r + k]; k++)
            out[r + k] = uint8_t(toupper(out[r + k]));
    if (!send_u32(c, uint32_t(out.size()), true))
        return NETD_END;
    if (!out.empty() && netd_send(c, out.data(), out.size()) != int(out.size()))
        return NETD_END;
    return NETD_NEXT;
}

int netd_cmd_printer_list(NetdConnection *c)
{
    return list_file(c, "PrinterList") ? NETD_NEXT : NETD_END;
}

int netd_cmd_scanner_list(NetdConnection *c)
{
    return list_file(c, "ScannerList") ? NETD_NEXT : NETD_END;
}

int netd_cmd_put_spool_file(NetdConnection *c)
{
    char key[PRINTSRV_KEY_SIZE];
    uint32_t len;
    if (!recv_field(c, key, sizeof key) || !recv_u32(c, &len, true))
        return NETD_END;
    if (len != JOB_RECORD_SIZE) {
        // Only a whole job record is stored; a small wrong upload is read past to stay in step.
        if (len > MAX_DISCARD || !discard(c, len)) {
            send_byte(c, 0);
            return NETD_END;
        }
        return send_byte(c, 0) ? NETD_NEXT : NETD_END;
    }
    uint8_t rec[JOB_RECORD_SIZE];
    if (!recv_field(c, rec, sizeof rec))
        return NETD_END;

    bool stored = false;
    uint8_t state = rec[1];
    std::string path;
    if (printsrv_plain_name(key, sizeof key) && (state == JOB_QUEUED || state == JOB_HELD)) {
        path = netd.spool + "/" + key + ".spl";
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            stored = store_state(path, state);
        else if (errno == ENOENT && printsrv_key_valid(key) && job_record_ok(c, rec))
            stored = store_issued(path, c->peer, key, rec);
    }
    // The printer is the stored job's: a hold or release changes only the state.
    if (stored)
        netd_start_printer_daemon(spool_printer(path).c_str());
    return send_byte(c, stored ? 1 : 0) ? NETD_NEXT : NETD_END;
}

int netd_cmd_get_gamut(NetdConnection *c)
{
    char folder[PRINTSRV_FOLDER_SIZE], name[PRINTSRV_PROFILE_SIZE];
    if (!recv_field(c, folder, sizeof folder) || !recv_field(c, name, sizeof name))
        return NETD_END;
    int fd = -1;
    struct stat st;
    if (printsrv_plain_name(folder, sizeof folder) && printsrv_plain_name(name, sizeof name)) {
        std::string path = netd.gamut + "/" + folder + "/" + name + ".gamut";
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFLL)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        uint8_t zero[8] = {};
        return netd_send(c, zero, 8) == 8 ? NETD_NEXT : NETD_END;
    }
    uint32_t size = uint32_t(st.st_size);
    bool ok = send_u32(c, uint32_t(st.st_mtime), true) && send_u32(c, size, true);
    uint8_t chunk[PRINTSRV_GAMUT_CHUNK];
    for (uint32_t left = size; ok && left;) {
        size_t n = left < sizeof chunk ? left : sizeof chunk, got = 0;
        while (got < n) {
            ssize_t r = read(fd, chunk + got, n - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        if (got < n) {
            // The file shrank: what was promised cannot be sent, so the connection ends.
            netd_log("data read error %d", errno);
            ok = false;
            break;
        }
        ok = netd_send(c, chunk, n) == int(n);
        left -= uint32_t(n);
    }
    close(fd);
    return ok ? NETD_NEXT : NETD_END;
}

time_t (*netd_key_clock)() = [] { return time(nullptr); };

void netd_keys_start()
{
    std::lock_guard<std::mutex> g(issued_lock);
    key_state.peers.clear();
    key_state.requests = 0;
    key_state.reserved = mark_read();
    key_state.next = std::max(key_state.reserved, spool_key_top() + 1);
}

bool netd_new_key(char out[16])
{
    std::lock_guard<std::mutex> g(issued_lock);
    return make_key(out);
}

int netd_cmd_new_job_id(NetdConnection *c)
{
    // No key to give: 16 zero bytes, which clients read as a refusal.
    char key[PRINTSRV_KEY_SIZE];
    {
        std::lock_guard<std::mutex> g(issued_lock);
        if (make_key(key))
            issued_add(c->peer, key_number(key, sizeof key));
    }
    return netd_send(c, key, sizeof key) == int(sizeof key) ? NETD_NEXT : NETD_END;
}

int netd_cmd_cancel_job(NetdConnection *c)
{
    char key[PRINTSRV_KEY_SIZE];
    if (!recv_field(c, key, sizeof key))
        return NETD_END;
    uint8_t reply = 0;
    std::string printer; // a deleted spool file's
    if (key[0] == '*') {
        // "*<printer index>-<job id>", digits only, within the field.
        const char *p = key + 1;
        char *end;
        if (terminated(reinterpret_cast<uint8_t *>(key), sizeof key) && isdigit(uint8_t(*p))) {
            long index = strtol(p, &end, 10);
            if (*end == '-' && isdigit(uint8_t(end[1]))) {
                long id = strtol(end + 1, &end, 10);
                if (*end == 0 && index < long(c->printers.size()) && c->printers[size_t(index)].open &&
                    id <= INT_MAX)
                    spooler_cancel(c->printers[size_t(index)].name, int(id));
            }
        }
    } else if (printsrv_plain_name(key, sizeof key)) {
        // A key cancelled before its upload takes no job after it; only its own address can
        // cancel it so.
        std::lock_guard<std::mutex> g(issued_lock);
        IssuedPeer *p = issued_peer(c->peer);
        if (uint64_t *entry = issued_find(p, key_number(key, sizeof key)))
            issued_drop(p, entry);
        const std::string path = netd.spool + "/" + key + ".spl";
        printer = spool_printer(path);
        reply = unlink(path.c_str()) == 0;
    }
    // A held or failed job stops its printer's queue; the daemon that stopped there ended, so
    // the job behind it is taken now, as after an upload.
    if (reply)
        netd_start_printer_daemon(printer.c_str());
    return send_byte(c, reply) ? NETD_NEXT : NETD_END;
}

bool netd_page_image_path(const char *path, std::string *top, std::string *sub, std::string *name)
{
    if (path[0] != '/')
        return false;
    std::vector<std::string> parts;
    for (const char *p = path + 1;;) {
        const char *slash = strchr(p, '/');
        std::string part = slash ? std::string(p, size_t(slash - p)) : std::string(p);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(part);
        if (!slash)
            break;
        p = slash + 1;
    }
    // ".<hex>[#NN].prntemp"
    const char *p = parts.back().c_str();
    if (*p++ != '.' || !is_hex(*p))
        return false;
    while (is_hex(*p))
        p++;
    if (p[0] == '#') {
        if (!isdigit(uint8_t(p[1])) || !isdigit(uint8_t(p[2])))
            return false;
        p += 3;
    }
    if (strcmp(p, ".prntemp") != 0)
        return false;
    // "<top>/Mirelon[/p<pid>]/<name>", <top> a home's "temp" or a user's folder beside the
    // system's temporary files: where every program of the suite, on any home, renders pages.
    size_t at = parts.size() - 1;
    std::string process;
    if (at >= 1 && sys_is_process_folder(parts[at - 1].c_str()))
        process = parts[--at];
    if (at < 2 || parts[at - 1] != "Mirelon")
        return false;
    const std::string &last = parts[at - 2];
    if (last != "temp" && last != "varonte-" + std::to_string(netd.owner.load()))
        return false;
    std::string folder;
    for (size_t i = 0; i + 1 < at; i++)
        folder += "/" + parts[i];
    *top = folder;
    *sub = process;
    *name = parts.back();
    return true;
}

namespace {

// dir opened as the next folder of a page's way: not a link, this user's own and closed to
// others, as the suite makes its temporary folders. -1 (dir closed) otherwise.
int open_private(int dir, const char *name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int inner = openat(dir, name, flags);
    if (dir >= 0)
        close(dir);
    struct stat st;
    if (inner >= 0 && (fstat(inner, &st) != 0 || st.st_uid != netd.owner || (st.st_mode & 077) != 0)) {
        close(inner);
        inner = -1;
    }
    return inner;
}

} // namespace

int netd_cmd_delete_file(NetdConnection *c)
{
    char path[PRINTSRV_PATH_SIZE];
    if (!recv_field(c, path, sizeof path))
        return NETD_END;
    uint8_t reply = 0;
    std::string top, sub, name;
    if (terminated(reinterpret_cast<uint8_t *>(path), sizeof path) &&
        netd_page_image_path(path, &top, &sub, &name)) {
        // Folder by folder from the top, each opened in the one before, so a folder swapped
        // meanwhile cannot redirect it.
        int dir = open_private(AT_FDCWD, top.c_str());
        if (dir >= 0)
            dir = open_private(dir, "Mirelon");
        if (dir >= 0 && !sub.empty())
            dir = open_private(dir, sub.c_str());
        struct stat st;
        if (dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == netd.owner)
            reply = unlinkat(dir, name.c_str(), 0) == 0;
        if (dir >= 0)
            close(dir);
    }
    return send_byte(c, reply) ? NETD_NEXT : NETD_END;
}

int netd_cmd_raster_session(NetdConnection *c)
{
    // The daemon speaks on the socket itself; the server's time-outs are no part of that.
    struct timeval none {};
    setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    setsockopt(c->socket, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    SysSpawnOptions opts;
    opts.stdin_fd = c->socket;
    opts.stdout_fd = c->socket;
    const char *const argv[] = {"-l", nullptr};
    DaemonEnv env;
    opts.env = env.entries;
    const char *daemon = netd.settings.daemon_path.c_str();
    intptr_t pid = access(daemon, X_OK) == 0 ? sys_spawn_opts(daemon, argv, &opts) : -1;
    if (pid <= 0) {
        netd_log("Cannot start %s", netd.settings.daemon_path.c_str());
        struct timeval tv {netd.settings.request_timeout_ms / 1000, (netd.settings.request_timeout_ms % 1000) * 1000};
        setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c->socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return NETD_NEXT;
    }
    sys_process_wait(pid, -1);
    return NETD_HANDED_OVER;
}

int netd_cmd_9(NetdConnection *c)
{
    char fields[2 * PRINTSRV_CMD9_SIZE];
    recv_field(c, fields, sizeof fields);
    return NETD_END;
}

int netd_cmd_profile_list(NetdConnection *c)
{
    char key[PRINTSRV_LIST_KEY_SIZE];
    if (!recv_field(c, key, sizeof key))
        return NETD_END;
    std::vector<DirItem> list;
    std::string folder;
    if (printsrv_plain_name(key, sizeof key)) {
        folder = netd.gamut + "/" + key;
        list = sys_list_dir(folder.c_str(), "*.cfg", SYS_LIST_FILES, SYS_SORT_TIME);
    }
    std::vector<uint8_t> out;
    int count = 0;
    for (const DirItem &item : list) {
        if (count == MAX_PROFILES)
            break;
        // The profile's name is the file's without ".cfg"; a name the profile manager would not
        // make is no profile (a job naming it could not print), and one the record cannot hold
        // whole is left out, as a cut name would name no profile.
        const std::string name = item.name.substr(0, item.name.size() - 4);
        DirEntry e;
        if (!printsrv_profile_name(name.c_str()) ||
            !dir_entry_set(&e, name.c_str(), item.size, profile_time(folder, name.c_str())))
            continue;
        out.resize(out.size() + PRINTSRV_DIR_ENTRY_SIZE);
        dir_entry_write(&e, out.data() + out.size() - PRINTSRV_DIR_ENTRY_SIZE, host_big != c->swap);
        count++;
    }
    if (!send_u32(c, uint32_t(count), true))
        return NETD_END;
    return out.empty() || netd_send(c, out.data(), out.size()) == int(out.size()) ? NETD_NEXT : NETD_END;
}

bool netd_proof_name_ok(const char *name, size_t n)
{
    if (n == 0 || n > 255 || name[0] == '-')
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = uint8_t(name[i]);
        if (ch == 0 || (!isalnum(ch) && !strchr(" ._-+,()[]", ch)))
            return false;
    }
    return true;
}

int netd_cmd_proof_import(NetdConnection *c)
{
    // Both lengths and the reply travel in the server's order.
    uint32_t name_len, data_len;
    char name[256];
    if (!recv_u32(c, &name_len, false))
        return NETD_END;
    if (name_len > 255) {
        send_u32(c, uint32_t(PROOF_FAILED), false);
        return NETD_END;
    }
    if (!recv_field(c, name, name_len) || !recv_u32(c, &data_len, false))
        return NETD_END;
    name[name_len] = 0;
    if (data_len > netd.settings.proof_max_bytes) {
        send_u32(c, uint32_t(PROOF_FAILED), false);
        return NETD_END;
    }
    // A large proofing file may take longer than a request: a floor of 64 KB/s.
    if (c->deadline_ms)
        c->deadline_ms += data_len / 64;
    bool on = !netd.settings.proof_program.empty();
    if (!on || !netd_proof_name_ok(name, name_len)) {
        if (!discard(c, data_len))
            return NETD_END;
        return send_u32(c, uint32_t(PROOF_FAILED), false) ? NETD_NEXT : NETD_END;
    }
    std::string file = sys_temp_name("ldf");
    int fd = file.empty() ? -1 : open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    uint8_t buf[8192];
    for (uint32_t left = data_len; left;) {
        size_t k = left < sizeof buf ? left : sizeof buf;
        if (!recv_field(c, buf, k)) {
            if (fd >= 0)
                close(fd);
            if (!file.empty())
                unlink(file.c_str());
            return NETD_END;
        }
        ok = ok && write_all(fd, buf, k);
        left -= uint32_t(k);
    }
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    int code = PROOF_FAILED;
    if (ok) {
        const char *const argv[] = {"-add", name, file.c_str(), nullptr};
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        SysSpawnOptions opts;
        opts.stdin_fd = null_fd;
        intptr_t pid = sys_spawn_opts(netd.settings.proof_program.c_str(), argv, &opts);
        if (null_fd >= 0)
            close(null_fd);
        if (pid > 0) {
            code = sys_process_wait(pid, netd.settings.proof_timeout_ms);
            if (code == -1) {
                netd_log("Proofing program timed out");
                kill(pid_t(pid), SIGKILL);
                sys_process_wait(pid, 5000);
                code = PROOF_FAILED;
            }
        }
    }
    if (!file.empty())
        unlink(file.c_str());
    if (c->deadline_ms)
        c->deadline_ms = netd_clock_ms() + netd.settings.request_timeout_ms;
    return send_u32(c, uint32_t(code), false) ? NETD_NEXT : NETD_END;
}
