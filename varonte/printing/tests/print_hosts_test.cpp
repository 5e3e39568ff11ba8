// The print hosts against two real print servers on loopback (this machine on 127.0.0.1 and a
// remote host on 127.0.0.2, each with its own home): slots, mirroring, the joined job list,
// submit, hold, release and delete.
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/print_flow.h"
#include "varonte/printing/print_hosts.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Host = PrintHostHome;
using Netd = PrintHostDaemon;
bool serving(const char *addr) { return print_host_serving(addr); }

PrinterRecord printer(const char *name, char kind, const char *device)
{
    PrinterRecord r = make_printer(name, kind, "HP-RTL");
    copy_text(r.device, sizeof r.device, device);
    return r;
}

void seed_job(const Host &h, const char *key, const char *printer_name, const char *name)
{
    PrintJobRecord j = make_job(printer_name, "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    write_job(h.spool + "/" + key + ".spl", j);
}

std::vector<PrintJobRecord> jobs_now()
{
    prt_jobs_poll_now();
    prt_jobs_lock();
    std::vector<PrintJobRecord> v(prt_jobs, prt_jobs + prt_job_count);
    prt_jobs_unlock();
    return v;
}

const PrintJobRecord *find(const std::vector<PrintJobRecord> &v, const char *name)
{
    for (const PrintJobRecord &j : v)
        if (strcmp(j.job_name, name) == 0)
            return &j;
    return nullptr;
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

time_t mtime_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

struct Env {
    Env(int port)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_NET_REPLY_MS", "60000", 1);
    }
    ~Env()
    {
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
};

int grey_page(int phase, ChartParams *p, int *w, int *h)
{
    if (phase == PAGE_SIZE)
        *w = 12, *h = 5;
    if (phase == PAGE_DRAW)
        canvas_fill_rect(p->canvas, 0, 0, 12, 5, 0x808080);
    return 0;
}

// A print host on a loopback address that greets every connection, answers a profile list with
// none, and a job list with `jobs`: at once, a byte every 100 ms, or never (it waits for the
// client to hang up). With `after`, its list stays empty until that host was asked for its jobs.
// While `out_of_step` is set, it answers both lists with a count no list has. Each connection is
// served on a thread of its own, its time kept; all end with the host.
struct ListHost {
    enum Mode { HEALTHY, TRICKLING, SILENT };
    ListHost(const char *address, int port, std::string jobs, Mode mode, const ListHost *after = nullptr)
        : jobs(std::move(jobs)), mode(mode), after(after)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        bool ok = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener, 8) == 0;
        EXPECT_TRUE(ok) << address;
        accepting = std::thread([this] {
            while (!stop) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 50) != 1)
                    continue;
                int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard<std::mutex> g(times_lock);
                    connected_at.push_back(std::chrono::steady_clock::now());
                }
                if (c >= 0)
                    serving.emplace_back([this, c] {
                        serve(c);
                        close(c);
                    });
            }
        });
    }
    ~ListHost()
    {
        stop = true;
        accepting.join();
        for (std::thread &t : serving)
            t.join();
        close(listener);
    }
    // Exactly n bytes, waiting in steps so that the host's end is never held up.
    bool read(int c, void *p, size_t n)
    {
        size_t got = 0;
        while (got < n && !stop) {
            pollfd f{c, POLLIN, 0};
            if (poll(&f, 1, 50) != 1)
                continue;
            ssize_t r = recv(c, static_cast<char *>(p) + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return got == n;
    }
    void serve(int c)
    {
        uint8_t hello[4], head[4], key[PRINTSRV_LIST_KEY_SIZE], yes = 1;
        if (!read(c, hello, 4) || send(c, &yes, 1, MSG_NOSIGNAL) != 1)
            return;
        while (read(c, head, 4)) {
            const uint32_t odd = 0xFFFFFFF1; // beyond any list's room
            if (head[3] == PRINTSRV_PROFILE_LIST) {
                uint32_t none = out_of_step ? odd : 0;
                if (!read(c, key, sizeof key) || send(c, &none, 4, MSG_NOSIGNAL) != 4 || out_of_step)
                    return;
                continue;
            }
            if (head[3] != PRINTSRV_JOB_LIST)
                return;
            if (out_of_step) {
                send(c, &odd, 4, MSG_NOSIGNAL);
                return;
            }
            asked++;
            if (mode == SILENT) {
                read(c, key, 1); // until the client hangs up
                return;
            }
            std::string reply(4, 0);
            if (!after || after->asked.load() > 0) {
                put_u32le(reinterpret_cast<uint8_t *>(reply.data()), uint32_t(jobs.size()));
                reply += jobs;
            }
            if (mode == HEALTHY && send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
                return;
            for (size_t i = 0; mode == TRICKLING && i < reply.size() && !stop; i++) {
                if (send(c, reply.data() + i, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    std::string jobs;
    Mode mode;
    const ListHost *after;
    std::atomic<int> asked{0}; // job lists asked for
    std::atomic<bool> out_of_step{false};
    std::mutex times_lock;
    std::vector<std::chrono::steady_clock::time_point> connected_at;
    size_t connections()
    {
        std::lock_guard<std::mutex> g(times_lock);
        return connected_at.size();
    }
    // Milliseconds from connection k - 1 to connection k.
    int64_t gap_ms(size_t k)
    {
        std::lock_guard<std::mutex> g(times_lock);
        return std::chrono::duration_cast<std::chrono::milliseconds>(connected_at[k] - connected_at[k - 1]).count();
    }
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread accepting;
    std::vector<std::thread> serving;
};

std::string job_bytes(const char *printer_name, const char *key, const char *name)
{
    PrintJobRecord j = make_job(printer_name, "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    uint8_t raw[JOB_RECORD_SIZE];
    job_record_write(&j, raw);
    return std::string(reinterpret_cast<char *>(raw), sizeof raw);
}

struct ReplyTimeout {
    int connect_ms, reply_ms;
    explicit ReplyTimeout(int ms)
    {
        net_get_timeouts(&connect_ms, &reply_ms);
        net_set_timeouts(0, ms);
    }
    ~ReplyTimeout() { net_set_timeouts(connect_ms, reply_ms); }
};

} // namespace

TEST(PrintHosts, SlotsPerHostNameLinkedByAddress)
{
    // Nothing listens: the sync threads give up once the list thread is not running. Names are
    // answered by the test's name server, which knows none of them.
    Env env(test_free_port());
    SlowResolver resolver(0);
    prt_list_state.store(0);
    copy_text(prt_local_address, sizeof prt_local_address, "127.0.0.1");
    struct Case {
        std::vector<const char *> devices; // 'H' printers in list order
        int slots;
        std::vector<std::pair<const char *, int>> serving; // once resolved
    } cases[] = {
        {{}, 1, {{"127.0.0.1", 0}, {"localhost", -1}}},
        {{"127.0.0.5", "127.0.0.5"}, 2, {{"127.0.0.5", 1}}},
        // Names first; this machine by another name is linked to slot 0 once resolved.
        {{"localhost", "LOCALHOST", "127.0.0.1", "127.0.0.6"}, 3, {{"LocalHost", 0}, {"127.0.0.6", 2}}},
        {{"127.0.0.6", "Print1", "PRINT1"}, 3, {{"print1", 2}, {"127.0.0.7", -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices.size());
        memset(prt_list, 0, sizeof prt_list);
        prt_list[0] = printer("Local", CONN_FILE, "/tmp");
        for (size_t i = 0; i < c.devices.size(); i++) {
            std::string name = "R" + std::to_string(i);
            prt_list[i + 1] = printer(name.c_str(), CONN_REMOTE, c.devices[i]);
        }
        prt_host_threads_restart();
        EXPECT_EQ(prt_host_count.load(), c.slots);
        EXPECT_STREQ(prt_host_slots[0].host, "127.0.0.1");
        for (auto [host, slot] : c.serving)
            EXPECT_TRUE(wait_for([&] { return prt_host_slot_serving(host) == slot; }, 10000)) << host;
    }
    prt_list_thread_stop(1); // never started: only the sync threads are waited for
    // A printer finds the slot serving its host only while that slot is connected.
    prt_host_slots[0].socket.store(99);
    prt_host_slots[2].socket.store(101);
    PrinterRecord print1 = printer("Z", CONN_REMOTE, "print1");
    EXPECT_EQ(prt_host_slot_of(&print1), 2);
    PrinterRecord local = printer("Y", CONN_FILE, "/tmp");
    EXPECT_EQ(prt_host_slot_of(&local), 0);
    PrinterRecord unknown = printer("X", CONN_REMOTE, "localhost");
    EXPECT_EQ(prt_host_slot_of(&unknown), -1);
    // A job names this machine as its printer's host sees it: the address its slot's
    // connection learned, else this machine's own.
    copy_text(prt_host_slots[2].local_address, sizeof prt_host_slots[2].local_address, "10.1.2.3");
    PrintJobRecord job;
    prt_job_fill(&job, &print1, "Plain", 1, "rose.dzn");
    EXPECT_STREQ(job.raster_host, "10.1.2.3");
    prt_job_fill(&job, &local, "Plain", 1, "rose.dzn");
    EXPECT_STREQ(job.raster_host, "127.0.0.1");
    prt_host_slots[2].local_address[0] = 0;
    prt_host_slots[0].socket.store(0);
    prt_host_slots[2].socket.store(0);
    EXPECT_EQ(prt_host_slot_of(&local), -1);
    EXPECT_EQ(prt_host_slot_of(&print1), -1);
}

// With a name server that answers slowly, the calls of the print window's status timer, its
// Print button and the printers dialog's closing never look a host up on the caller's thread.
TEST(PrintHosts, NoLookupOnTheCallersThread)
{
    Reaper reaper;
    const int port = test_free_port();
    Env env(port);
    Host here("127.0.0.1", port);
    PrinterRecord file_printer = printer("Plotter A", CONN_FILE, (here.path + "/out").c_str());
    PrinterRecord by_name = printer("Plotter A", CONN_REMOTE, "printhost");
    write_printer_list(here.varonte + "/PrinterList", {file_printer, by_name});
    Netd netd_here(here);
    ASSERT_TRUE(serving("127.0.0.1"));
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();

    SlowResolver resolver(300, {{"printhost", "127.0.0.1"}});
    prt_list_thread_start();
    prt_page_callbacks[0] = grey_page;
    ChartParams cp{};
    cp.ppmm = 1;
    cp.page_width = 100;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // The printer named by its host's name is served by this machine's slot.
        ASSERT_TRUE(wait_for([&] { return prt_list_state.load() == 1 && prt_host_slot_of(&by_name) == 0; }, 20000));
        for (int tick = 0; tick < 5; tick++)
            EXPECT_EQ(prt_host_slot_of(&by_name), 0);
        char file[256];
        EXPECT_EQ(prt_host_output_file(&by_name, "rose.dzn", file, sizeof file), HOST_OUTPUT_FILE);
        EXPECT_EQ(std::string(file), here.path + "/out/rose.prn");
        // Print clicks: the job names this machine by its slot's connection.
        for (int click = 0; click < 3; click++) {
            PrintJobRecord job;
            prt_job_fill(&job, &by_name, "Plain", 1, "rose.dzn");
            EXPECT_STREQ(job.raster_host, "127.0.0.1");
            std::string out = prt_temp_output_name();
            EXPECT_EQ(prt_print_run(&by_name, &job, &cp, out.c_str()), PRINT_DONE);
            unlink(out.c_str());
        }
        if (round == 0)
            prt_host_threads_restart(); // the printers dialog closes
    }
    prt_page_callbacks[0] = nullptr;
    EXPECT_EQ(resolver.here(), 0);
    EXPECT_EQ(resolver.elsewhere(), 2); // once a start
    prt_list_thread_stop(1);
    prt_list_state.store(0);
}

TEST(PrintHosts, MirroringRefusesHostileNamesAndLongLists)
{
    ScratchHome home;
    ASSERT_EQ(system(("mkdir -p '" + prt_gamut_folder() + "'").c_str()), 0);
    PrinterRecord remote = printer("Remote", CONN_REMOTE, "far");
    // A printer of this machine with the same folder key has its own settings in "ok.cfg".
    const std::string settings(72, 'S');
    ASSERT_EQ(system(("mkdir -p '" + prt_printer_folder(&remote) + "'").c_str()), 0);
    write_file(prt_printer_folder(&remote) + "/ok.cfg", settings, 1700000000);
    // Besides names that leave the folder, names no profile has (the print server's rule): a
    // placeholder of one would offer a profile that cannot print.
    const char *names[] = {"..", "a/b", "ok", "", "x", "Ros\xe9", "star*", "new\nline", "back\\slash", "semi;colon"};
    const int sent = int(std::size(names));
    for (int count : {sent, 60}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread server([&] {
            uint8_t request[4 + PRINTSRV_LIST_KEY_SIZE];
            if (net_recv_all(sv[1], request, sizeof request) != int(sizeof request))
                return;
            std::vector<uint8_t> reply(4 + size_t(count) * PRINTSRV_DIR_ENTRY_SIZE);
            memcpy(reply.data(), &count, 4);
            for (int i = 0; i < count; i++) {
                DirEntry e{};
                if (i < sent)
                    copy_text(e.name, sizeof e.name, names[i]);
                if (i == 4)
                    memset(e.name, 'x', sizeof e.name); // no NUL
                dir_entry_write(&e, reply.data() + 4 + size_t(i) * PRINTSRV_DIR_ENTRY_SIZE);
            }
            net_send_all(sv[1], reply.data(), reply.size());
        });
        int got = prt_host_mirror_profiles(sv[0], &remote);
        server.join();
        close(sv[0]);
        close(sv[1]);
        std::string folder = prt_printer_folder(&remote);
        if (count == sent) {
            EXPECT_EQ(got, 2); // "ok" and the unterminated name, cut to 39 characters by the client
            EXPECT_EQ(read_file(folder + "/ok.cfg"), settings); // kept, not emptied
            EXPECT_EQ(read_file(folder + "/" + std::string(39, 'x') + ".cfg"), "");
            EXPECT_EQ(sys_list_dir(folder.c_str(), "*", 0, SYS_SORT_NAME).size(), 2u);
            EXPECT_FALSE(exists(prt_gamut_folder() + "/..cfg"));
        } else {
            EXPECT_EQ(got, -1); // more than 50 entries: nothing stored past the room
        }
    }
}

// The profile mirror fails on a host whose profile list trickles in a byte at a time (each byte
// in time, the whole list far beyond the reply time-out) as on one that never answers, and on a
// gamut file that comes below the floor of progress; the local gamut stays as it was.
TEST(PrintHosts, MirroringFailsOnATricklingOrSilentHost)
{
    ScratchHome home;
    ReplyTimeout timeout(300);
    PrinterRecord remote = printer("Remote", CONN_REMOTE, "far");
    std::string folder = prt_printer_folder(&remote);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    write_file(folder + "/Fine.gamut", "old", 1600000000);
    DirEntry e{};
    copy_text(e.name, sizeof e.name, "Fine");
    e.time = 1700000000;
    std::string list(4 + PRINTSRV_DIR_ENTRY_SIZE, 0);
    put_u32le(reinterpret_cast<uint8_t *>(list.data()), 1);
    dir_entry_write(&e, reinterpret_cast<uint8_t *>(list.data()) + 4);
    std::string gamut(8, 0);
    put_u32le(reinterpret_cast<uint8_t *>(gamut.data()), 1700000000);
    put_u32le(reinterpret_cast<uint8_t *>(gamut.data()) + 4, 200);

    struct Case {
        const char *what;
        std::string at_once;   // sent when the profile list is asked for
        std::string trickled;  // then a byte every `pause_ms`
        int pause_ms;
    };
    const Case cases[] = {
        {"profile list trickling", "", list, 100},
        {"profile list never comes", "", "", 0},
        {"gamut below the floor", list + gamut, std::string(200, 'g'), 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::atomic<bool> done{false};
        std::thread server([&] {
            uint8_t request[4 + PRINTSRV_LIST_KEY_SIZE];
            if (net_recv_all(sv[1], request, sizeof request) != int(sizeof request) ||
                net_send_all(sv[1], c.at_once.data(), c.at_once.size()) != int(c.at_once.size()))
                return;
            for (size_t i = 0; i < c.trickled.size() && !done; i++) {
                if (send(sv[1], c.trickled.data() + i, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
            }
        });
        EXPECT_EQ(prt_host_mirror_profiles(sv[0], &remote), -1);
        done = true;
        shutdown(sv[0], SHUT_RDWR);
        server.join();
        close(sv[0]);
        close(sv[1]);
        EXPECT_EQ(read_file(folder + "/Fine.gamut"), "old");
    }
}

// One host trickling its job list a byte at a time, or never answering, holds up no other host:
// the other host's jobs are listed all the same.
TEST(PrintHosts, ATricklingOrSilentHostHoldsUpNoOtherHostsJobs)
{
    const int port = test_free_port();
    Env env(port);
    ReplyTimeout timeout(300);
    Host here("127.0.0.1", port);
    PrinterRecord file_printer = printer("Plotter A", CONN_FILE, (here.path + "/out").c_str());
    PrinterRecord remote_printer = printer("Remote B", CONN_REMOTE, "127.0.0.2");
    write_printer_list(here.varonte + "/PrinterList", {file_printer, remote_printer});
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();
    for (ListHost::Mode mode : {ListHost::TRICKLING, ListHost::SILENT}) {
        SCOPED_TRACE(mode == ListHost::TRICKLING ? "trickling" : "silent");
        // The other host lists its job only once the slow one was asked: a round that has not
        // asked the slow host yet shows nothing.
        auto slow = std::make_unique<ListHost>("127.0.0.1", port, job_bytes("Plotter A", "100000000000001", "A one"), mode);
        auto healthy = std::make_unique<ListHost>("127.0.0.2", port, job_bytes("Remote B", "100000000000002", "B one"),
                                                  ListHost::HEALTHY, slow.get());
        prt_list_thread_start();
        std::vector<PrintJobRecord> last;
        EXPECT_TRUE(wait_for(
            [&] {
                prt_jobs_poll_now(500);
                prt_jobs_lock();
                last.assign(prt_jobs, prt_jobs + prt_job_count);
                prt_jobs_unlock();
                return find(last, "B one") != nullptr;
            },
            20000))
            << last.size() << " jobs";
        EXPECT_EQ(find(last, "A one"), nullptr);
        // The hosts end first: a request still held by the slow one then ends at once.
        slow.reset();
        healthy.reset();
        prt_list_thread_stop(1);
        prt_list_state.store(0);
    }
}

TEST(PrintHosts, TwoHostsPolledMirroredAndSteered)
{
    Reaper reaper;
    const int port = test_free_port();
    Env env(port);
    Host here("127.0.0.1", port), remote("127.0.0.2", port);

    PrinterRecord file_printer = printer("Plotter A", CONN_FILE, (here.path + "/out").c_str());
    PrinterRecord remote_printer = printer("Remote B", CONN_REMOTE, "127.0.0.2");
    PrinterRecord remote_twin = printer("Remote B2", CONN_REMOTE, "127.0.0.2");
    write_printer_list(here.varonte + "/PrinterList", {file_printer, remote_printer, remote_twin});
    // On the remote host the printer is kept busy: its jobs wait there.
    write_printer_list(remote.varonte + "/PrinterList", {printer("Remote B", CONN_LPR, "127.0.0.1")});
    BusyPrinter busy(printer_lock_file(remote.spool, "Remote B"));
    ASSERT_TRUE(busy.busy());
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote_printer, key);
    std::string remote_folder = remote.varonte + "/gamut/" + key;
    ASSERT_TRUE(write_plain_profile(remote_folder));
    write_file(remote_folder + "/Plain.gamut", "gamut bytes", 1700000000);
    seed_job(here, "100000000000001", "Gone", "studio:one.tif");
    seed_job(remote, "100000000000003", "Remote B", "studio:three.tif");

    Netd netd_here(here), netd_remote(remote);
    ASSERT_TRUE(serving("127.0.0.1"));
    ASSERT_TRUE(serving("127.0.0.2"));

    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();
    prt_list_thread_start();
    ASSERT_TRUE(wait_for(
        [&] {
            return prt_list_state.load() == 1 && prt_host_slot_of(&file_printer) == 0 &&
                   prt_host_slot_of(&remote_printer) == 1;
        },
        20000));
    EXPECT_EQ(prt_host_count.load(), 2); // both remote printers share one slot

    // The remote profile is mirrored: an empty placeholder and the gamut, no older than the host's.
    std::string local_folder = here.varonte + "/gamut/" + key;
    EXPECT_EQ(read_file(local_folder + "/Plain.cfg"), "");
    EXPECT_EQ(read_file(local_folder + "/Plain.gamut"), "gamut bytes");
    EXPECT_GE(mtime_of(local_folder + "/Plain.gamut"), 1700000000);
    // A local copy as new as the host's is not fetched again; an older one is.
    write_file(local_folder + "/Plain.gamut", "kept", 1700000000);
    int s = printsrv_connect("127.0.0.2");
    ASSERT_GE(s, 0);
    EXPECT_EQ(prt_host_mirror_profiles(s, &remote_printer), 1);
    net_close(s);
    EXPECT_EQ(read_file(local_folder + "/Plain.gamut"), "kept");
    write_file(local_folder + "/Plain.gamut", "old", 1600000000);
    s = printsrv_connect("127.0.0.2");
    ASSERT_GE(s, 0);
    EXPECT_EQ(prt_host_mirror_profiles(s, &remote_printer), 1);
    net_close(s);
    EXPECT_EQ(read_file(local_folder + "/Plain.gamut"), "gamut bytes");

    // Both queues joined, each record tagged with its slot.
    std::vector<PrintJobRecord> jobs = jobs_now();
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_TRUE(find(jobs, "studio:one.tif"));
    EXPECT_EQ(find(jobs, "studio:one.tif")->host_slot, 0);
    ASSERT_TRUE(find(jobs, "studio:three.tif"));
    EXPECT_EQ(find(jobs, "studio:three.tif")->host_slot, 1);

    // Submit to the remote host: the key comes from the host, the record lands in its spool.
    PrintJobRecord job = make_job("Remote B", "/nowhere/y.tif");
    copy_text(job.job_name, sizeof job.job_name, "studio:new.tif");
    ASSERT_TRUE(prt_host_job_submit(&remote_printer, &job));
    EXPECT_TRUE(printsrv_key_valid(job.key));
    PrintJobRecord stored;
    ASSERT_TRUE(read_job(remote.spool + "/" + job.key + ".spl", &stored));
    EXPECT_STREQ(stored.job_name, "studio:new.tif");

    // Hold, then release with the status cleared.
    jobs = jobs_now();
    ASSERT_EQ(jobs.size(), 3u);
    PrintJobRecord j = *find(jobs, "studio:new.tif");
    copy_text(j.status, sizeof j.status, "paper out");
    j.state = JOB_ERROR;
    ASSERT_EQ(prt_host_job_hold_toggle("127.0.0.2", &j), 1);
    ASSERT_TRUE(read_job(remote.spool + "/" + job.key + ".spl", &stored));
    EXPECT_EQ(stored.state, JOB_QUEUED);
    EXPECT_STREQ(stored.status, "");
    ASSERT_EQ(prt_host_job_hold_toggle("127.0.0.2", &j), 1);
    ASSERT_TRUE(read_job(remote.spool + "/" + job.key + ".spl", &stored));
    EXPECT_EQ(stored.state, JOB_HELD);
    jobs = jobs_now();
    EXPECT_EQ(find(jobs, "studio:new.tif")->state, JOB_HELD);

    // Delete a two-page job that owns its images rendered here, in a process's own temporary
    // folder as Varonte renders them: spool file and both pages go.
    sys_temp_subfolder(("p" + std::to_string(getpid())).c_str());
    std::string image = sys_temp_name("prntemp");
    sys_temp_subfolder("");
    ASSERT_FALSE(image.empty());
    char page[300];
    std::vector<std::string> pages;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(job_page_name(image.c_str(), i, page, sizeof page));
        write_file(page, "page");
        pages.push_back(page);
    }
    unlink(image.c_str());
    PrintJobRecord owned = *find(jobs, "studio:new.tif");
    copy_text(owned.image_path, sizeof owned.image_path, image.c_str());
    copy_text(owned.raster_host, sizeof owned.raster_host, prt_local_address);
    owned.page_count = 2;
    owned.delete_images = 1;
    ASSERT_EQ(prt_host_job_delete("127.0.0.2", &owned), 1);
    EXPECT_FALSE(exists((remote.spool + "/" + job.key + ".spl")));
    for (const std::string &p : pages)
        EXPECT_FALSE(exists(p)) << p;
    // Images named by another machine are left alone.
    PrintJobRecord foreign = *find(jobs, "studio:one.tif");
    write_file(pages[0], "page");
    copy_text(foreign.image_path, sizeof foreign.image_path, pages[0].c_str());
    copy_text(foreign.raster_host, sizeof foreign.raster_host, "10.9.9.9");
    foreign.delete_images = 1;
    ASSERT_EQ(prt_host_job_delete(prt_local_address, &foreign), 1);
    EXPECT_TRUE(exists(pages[0]));
    jobs = jobs_now();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_STREQ(jobs[0].job_name, "studio:three.tif");

    // A print: one page image here, the job in the remote host's queue.
    prt_page_callbacks[0] = grey_page;
    ChartParams cp{};
    cp.ppmm = 1;
    cp.page_width = 100;
    PrintJobRecord pj;
    prt_job_fill(&pj, &remote_printer, "Plain", 2, "rose.dzn");
    std::string out = prt_temp_output_name();
    ASSERT_EQ(prt_print_run(&remote_printer, &pj, &cp, out.c_str()), PRINT_DONE);
    EXPECT_EQ(pj.page_count, 0);
    EXPECT_TRUE(exists(out));
    jobs = jobs_now();
    const PrintJobRecord *printed = find(jobs, pj.job_name);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->host_slot, 1);
    EXPECT_STREQ(printed->image_path, out.c_str());
    EXPECT_EQ(printed->copies, 2);
    // Given up as the sending ended, and no thread for the wait on the withdrawal: the job is
    // withdrawn all the same (it had not begun printing), not left as a print that went well.
    {
        int waits = 0;
        prt_host_wait = [&](std::function<void()> work) {
            if (waits++ > 0)
                return int(PRT_WAIT_NOT_RUN);
            work();
            return int(PRT_WAIT_GIVEN_UP);
        };
        job_submit_notices();
        PrintJobRecord given;
        prt_job_fill(&given, &remote_printer, "Plain", 1, "given-up.dzn");
        const std::string pages = prt_temp_output_name();
        EXPECT_EQ(prt_print_run(&remote_printer, &given, &cp, pages.c_str()), PRINT_CANCELLED);
        prt_host_wait = nullptr;
        EXPECT_EQ(waits, 2);
        EXPECT_TRUE(job_submit_wait(30000));
        EXPECT_EQ(find(jobs_now(), given.job_name), nullptr) << "left in the host's queue";
        EXPECT_EQ(job_submit_notices(), std::vector<std::string>{});
        unlink(pages.c_str());
    }
    // A host that is not connected: the job is refused, the images stay for the caller.
    PrinterRecord gone = printer("Gone", CONN_REMOTE, "127.0.0.4");
    prt_job_fill(&pj, &gone, "Plain", 1, "rose.dzn");
    EXPECT_EQ(prt_print_run(&gone, &pj, &cp, out.c_str()), PRINT_SUBMIT_FAILED);
    // A connected host that does not take the job (it knows no such printer) says so.
    PrinterRecord unknown = printer("Unknown", CONN_REMOTE, "127.0.0.2");
    prt_job_fill(&pj, &unknown, "Plain", 1, "rose.dzn");
    EXPECT_EQ(prt_print_run(&unknown, &pj, &cp, out.c_str()), PRINT_REFUSED);
    msg_load_from(VT_MSGS_DIR);
    EXPECT_STREQ(prt_print_failure_text(PRINT_REFUSED), "The print host refused the job");
    EXPECT_STREQ(prt_print_failure_text(PRINT_SUBMIT_FAILED), "Cannot connect to the raster host");
    EXPECT_EQ(prt_print_failure_text(PRINT_DONE), nullptr);
    prt_page_callbacks[0] = nullptr;
    unlink(out.c_str());

    prt_list_thread_stop(1);
    EXPECT_EQ(prt_list_state.load(), 0);
    EXPECT_EQ(prt_host_slot_of(&remote_printer), -1);
}

// A host that answers out of step is asked again later each time (the pause doubles), and at
// the first pause again once it has answered properly.
TEST(PrintHosts, AHostAnsweringOutOfStepIsAskedAgainLaterEachTime)
{
    const int port = test_free_port();
    Env env(port);
    const int base = printsrv_retry_ms;
    printsrv_retry_ms = 300;
    Host here("127.0.0.1", port);
    PrinterRecord remote_printer = printer("Remote B", CONN_REMOTE, "127.0.0.2");
    write_printer_list(here.varonte + "/PrinterList", {remote_printer});
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();
    ListHost local("127.0.0.1", port, "", ListHost::HEALTHY);
    ListHost remote("127.0.0.2", port, "", ListHost::HEALTHY);
    remote.out_of_step = true;
    prt_list_thread_start();
    // Each pause is at least the one before it, doubled (a busy machine only lengthens them).
    ASSERT_TRUE(wait_for([&] { return remote.connections() >= 4; }, 30000));
    for (size_t k = 1; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_GE(remote.gap_ms(k), int64_t(300) << (k - 1));
    }
    remote.out_of_step = false;
    EXPECT_TRUE(wait_for([&] { return prt_host_slot_of(&remote_printer) >= 0; }, 30000));
    // Answered properly, then out of step again: the first pause once more.
    const size_t before = remote.connections();
    remote.out_of_step = true;
    prt_jobs_poll_now(500);
    ASSERT_TRUE(wait_for([&] { return remote.connections() >= before + 2; }, 30000));
    EXPECT_LT(remote.gap_ms(before + 1), 300 << 3);
    prt_list_thread_stop(1);
    prt_list_state.store(0);
    printsrv_retry_ms = base;
}
