// The print host slots as names move: print servers of the build on 127.0.0.2 and 127.0.0.3
// named through a name table that changes between lookups, hosts that swap addresses, names
// that resolve only later, and a sync thread still mirroring when the job-list thread stops.
// Built with ThreadSanitizer too.
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/slow_sleeps.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/print_hosts.h"
#include "vt-printd/tests/moving_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Host = PrintHostHome;

// The job list as the queue window reads it: each job's name with the name of its slot's host.
std::multimap<std::string, std::string> jobs_by_host()
{
    prt_jobs_poll_now();
    prt_jobs_lock();
    std::vector<PrintJobRecord> v(prt_jobs, prt_jobs + prt_job_count);
    prt_jobs_unlock();
    std::multimap<std::string, std::string> m;
    for (const PrintJobRecord &j : v) {
        char host[63];
        prt_host_slot_name(j.host_slot, host);
        m.emplace(j.job_name, host);
    }
    return m;
}

using Listing = std::multimap<std::string, std::string>;

struct Session {
    Session(int port, const Host &here)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_HOME", here.path.c_str(), 1);
        sys_folder_cache_clear();
    }
    ~Session()
    {
        prt_list_thread_stop(1);
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
};

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// The client's time-outs for one test.
struct Timeouts {
    int connect_ms = 0, reply_ms = 0;
    Timeouts(int connect, int reply)
    {
        net_get_timeouts(&connect_ms, &reply_ms);
        net_set_timeouts(connect, reply);
    }
    ~Timeouts() { net_set_timeouts(connect_ms, reply_ms); }
};

} // namespace

// Two hosts stopped, their names swapped in the name table and the hosts started again on each
// other's addresses: each slot looks its name up again before it reconnects, so each job is
// listed under its own host and each printer's profiles are mirrored from its own host.
TEST(PrintHostsLookup, HostsThatSwapAddressesAreFoundAtTheirNewOnes)
{
    Reaper reaper;
    const int port = test_free_port();
    SlowResolver resolver(5, {{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}});
    Host here("127.0.0.1", port);
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    PrinterRecord alpha = remote_printer("Alpha 1", "hosta"), beta = remote_printer("Beta 1", "hostb");
    write_printer_list(here.varonte + "/PrinterList", {alpha, beta});
    // Each host offers a profile named after it to both printers.
    ASSERT_NO_FATAL_FAILURE(a.offer_profile("OnA", {&alpha, &beta}));
    ASSERT_NO_FATAL_FAILURE(b.offer_profile("OnB", {&alpha, &beta}));
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(a.home, "100000000000002", "A two");
    seed_named_job(b.home, "100000000000001", "B one");
    Session session(port, here);
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));
    auto mirrored = [&](const PrinterRecord &p, const char *profile) {
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&p, key);
        return exists(here.varonte + "/gamut/" + key + "/" + profile + ".cfg");
    };
    const Listing own = {{"A one", "hosta"}, {"A two", "hosta"}, {"B one", "hostb"}};
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([&] { return jobs_by_host() == own; }, 30000));
    EXPECT_TRUE(mirrored(alpha, "OnA"));
    EXPECT_TRUE(mirrored(beta, "OnB"));
    ASSERT_EQ(system(("rm -rf '" + here.varonte + "/gamut'").c_str()), 0);

    a.netd.reset();
    b.netd.reset();
    // Swapped in one change: one name on both addresses for a moment would be one host.
    resolver.answer({{"hosta", "127.0.0.3"}, {"hostb", "127.0.0.2"}});
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.2"));
    Listing last;
    EXPECT_TRUE(wait_for([&] { return (last = jobs_by_host()) == own && mirrored(alpha, "OnA") && mirrored(beta, "OnB"); },
                         60000))
        << last.size() << " jobs; first " << (last.empty() ? "" : last.begin()->first + " on " + last.begin()->second);
    EXPECT_FALSE(mirrored(alpha, "OnB"));
    EXPECT_FALSE(mirrored(beta, "OnA"));
}

// A second name of a host that resolves to its address only after the start, whichever of the
// two names resolves late, is linked to the slot already serving that host: its jobs are listed
// once. When the later name moves to another host, the link is undone there.
TEST(PrintHostsLookup, ANameThatResolvesLateListsItsHostOnce)
{
    Reaper reaper;
    const int port = test_free_port();
    SlowResolver resolver(5);
    Host here("127.0.0.1", port);
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    write_printer_list(here.varonte + "/PrinterList", {remote_printer("Alpha 1", "hosta"), remote_printer("Alpha 2", "hostalias")});
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(a.home, "100000000000002", "A two");
    seed_named_job(b.home, "100000000000003", "B one");
    Session session(port, here);
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([] { return prt_list_state.load() == 1; }, 20000));

    const struct Case {
        const char *early, *late;
    } cases[] = {{"hosta", "hostalias"}, {"hostalias", "hosta"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.late);
        resolver.answer("hosta", "");
        resolver.answer("hostalias", "");
        resolver.answer(c.early, "127.0.0.2");
        prt_host_threads_restart();
        const Listing early = {{"A one", c.early}, {"A two", c.early}};
        ASSERT_TRUE(wait_for([&] { return jobs_by_host() == early; }, 30000));
        resolver.answer(c.late, "127.0.0.2");
        // Both names lead to the first slot, which alone lists the host's jobs.
        const Listing once = {{"A one", "hosta"}, {"A two", "hosta"}};
        Listing last;
        EXPECT_TRUE(wait_for(
            [&] {
                return prt_host_slot_serving("hostalias") == 1 && prt_host_slot_serving("hosta") == 1 &&
                       (last = jobs_by_host()) == once;
            },
            30000))
            << last.size() << " jobs, hostalias served by " << prt_host_slot_serving("hostalias");
        for (int poll = 0; poll < 3; poll++)
            EXPECT_EQ(jobs_by_host(), once);
    }
    // The alias moves to the other host; host A's server restarts, and the lookups made before
    // its slot reconnects find the alias elsewhere: the link is undone.
    resolver.answer("hostalias", "127.0.0.3");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    const Listing apart = {{"A one", "hosta"}, {"A two", "hosta"}, {"B one", "hostalias"}};
    Listing last;
    EXPECT_TRUE(wait_for([&] { return (last = jobs_by_host()) == apart; }, 60000)) << last.size() << " jobs";
    EXPECT_EQ(prt_host_slot_serving("hostalias"), 2);
}

// A name listed first whose name server answers late hides no host listed after it: while the
// slots wait for its lookup, a host given by address is not yet asked, so not told as one that
// does not answer, and a job submitted to it waits for its connection. Once the wait (the
// connection's time-out) has passed, that host's queue shows before the name answers. When the
// name turns out to be a host that another slot already serves, that host is listed once.
TEST(PrintHostsLookup, ANameAnsweredLateHidesNoHostListedAfterIt)
{
    Reaper reaper;
    const int port = test_free_port();
    SlowResolver resolver(5);
    resolver.hold("hostslow");
    Host here("127.0.0.1", port);
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    const PrinterRecord slow = remote_printer("Slow 1", "hostslow"), on_b = remote_printer("Beta 1", "127.0.0.3");
    write_printer_list(here.varonte + "/PrinterList", {slow, on_b, remote_printer("Alpha 1", "127.0.0.2")});
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(b.home, "100000000000002", "B one");
    // Host B's printer is kept busy: its jobs wait there.
    PrinterRecord beta = remote_printer("Beta 1", "127.0.0.1");
    beta.kind = CONN_LPR;
    write_printer_list(b.home.varonte + "/PrinterList", {beta});
    BusyPrinter busy(printer_lock_file(b.home.spool, "Beta 1"));
    ASSERT_TRUE(busy.busy());
    Session session(port, here);
    // A failed check leaves no lookup waiting for the session's end.
    SlowResolver::LetGoAtEnd let_go{resolver, "hostslow"};
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));
    Timeouts wait_long(120000, 0);
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([&] { return prt_list_state.load() == 1 && resolver.waiting() == 1; }, 20000));
    EXPECT_EQ(prt_host_slot_of(&on_b), -1);
    EXPECT_TRUE(prt_host_pending(&on_b));
    EXPECT_TRUE(prt_host_pending(&slow));
    // Sent meanwhile, off this thread as the print dialog sends it.
    PrintJobRecord sent = make_job("Beta 1", "/nowhere/y.tif");
    copy_text(sent.job_name, sizeof sent.job_name, "B sent");
    std::atomic<int> submitted{-2};
    std::thread submit([&] { submitted.store(prt_host_job_submit(&on_b, &sent)); });

    Timeouts wait_short(1000, 0);
    const Listing by_address = {{"A one", "127.0.0.2"}, {"B one", "127.0.0.3"}, {"B sent", "127.0.0.3"}};
    Listing last;
    EXPECT_TRUE(wait_for([&] { return (last = jobs_by_host()) == by_address; }, 30000)) << last.size() << " jobs";
    EXPECT_EQ(resolver.waiting(), 1); // the name is not answered yet
    submit.join();
    EXPECT_EQ(submitted.load(), 1);
    EXPECT_FALSE(prt_host_pending(&on_b));

    // The name answers: it is host A, listed first, so host A is listed under it and only there.
    resolver.answer("hostslow", "127.0.0.2");
    resolver.let_go("hostslow");
    const Listing once = {{"A one", "hostslow"}, {"B one", "127.0.0.3"}, {"B sent", "127.0.0.3"}};
    EXPECT_TRUE(wait_for(
        [&] { return prt_host_slot_serving("127.0.0.2") == 1 && (last = jobs_by_host()) == once; }, 30000))
        << last.size() << " jobs, 127.0.0.2 served by " << prt_host_slot_serving("127.0.0.2");
    for (int poll = 0; poll < 3; poll++)
        EXPECT_EQ(jobs_by_host(), once);
    EXPECT_EQ(prt_host_slots[3].socket.load(), 0);
}

// Host A comes back while a second name of it, linked to its slot, is being looked up again:
// the mirror of that name's printer waits for the lookup a connection's time-out by the clock,
// however long each pause of the wait takes (here a second more, as on a machine whose cores
// are all busy), and the slot connects. The job-list thread's pause between polls ends by the
// clock too: a job added on A shows within a poll.
TEST(PrintHostsLookup, WaitsForALinkedNameAndBetweenPollsEndByTheClock)
{
    Reaper reaper;
    const int port = test_free_port();
    SlowResolver resolver(0, {{"hosta", "127.0.0.2"}, {"hostalias", "127.0.0.2"}});
    Host here("127.0.0.1", port);
    MovingHost a("127.0.0.2", port);
    const PrinterRecord alpha = remote_printer("Alpha 1", "hosta"), alias = remote_printer("Alpha 2", "hostalias");
    write_printer_list(here.varonte + "/PrinterList", {alpha, alias});
    seed_named_job(a.home, "100000000000001", "A one");
    Session session(port, here);
    SlowResolver::LetGoAtEnd let_go{resolver, "hostalias"};
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    const int connect_ms = 2000;
    Timeouts timeouts(connect_ms, 0);
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([&] { return prt_host_slot_serving("hostalias") == 1 && prt_host_slot_of(&alpha) == 1; }, 30000));

    // A's server stops: its slot looks hosta up again before it reconnects, and so the name
    // linked to it, whose lookup is held.
    resolver.hold("hostalias");
    a.netd.reset();
    ASSERT_TRUE(wait_for([&] { return resolver.waiting() == 1 && prt_host_slot_of(&alpha) == -1; }, 30000));
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    double connected, listed;
    {
        SlowSleeps slow(1000);
        const auto t0 = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
        EXPECT_TRUE(wait_for([&] { return prt_host_slot_of(&alpha) == 1; }, 180000));
        connected = since();
        EXPECT_EQ(resolver.waiting(), 1);
        auto shown = [](const char *name) {
            prt_jobs_lock();
            bool found = false;
            for (int i = 0; i < prt_job_count && !found; i++)
                found = strcmp(prt_jobs[i].job_name, name) == 0;
            prt_jobs_unlock();
            return found;
        };
        // Once a poll has shown the host's jobs again, the next shows the new one.
        EXPECT_TRUE(wait_for([&] { return shown("A one"); }, 240000));
        seed_named_job(a.home, "100000000000002", "A two");
        const auto t1 = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_for([&] { return shown("A two"); }, 240000));
        listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    }
    // By the clock: the retry's pause of 5 s and the relook's 2 s, each step at most a second
    // longer; counted, 80 pauses of 1.025 s for the relook alone.
    EXPECT_LT(connected, 40.0);
    // A poll every 4 s by the clock; counted, 160 pauses of 1.025 s.
    EXPECT_LT(listed, 60.0);
    printf("connected after %.1f s, a new job listed after %.1f s\n", connected, listed);
}

// A sync thread still waiting for a host's profile list when the job-list thread stops keeps
// no connection: none is left in a slot, and the host sees it closed.
TEST(PrintHostsLookup, ASyncThreadStillMirroringWhenTheListStopsKeepsNoConnection)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    Host here("127.0.0.1", port);
    write_printer_list(here.varonte + "/PrinterList", {remote_printer("Remote", "127.0.0.1")});

    // Greets, takes the profile-list request, answers it with an empty list once the job-list
    // thread has stopped, then waits for the client to close.
    std::atomic<int> asked{0}, closed{0};
    struct Server {
        int listener;
        std::thread thread;
        ~Server()
        {
            shutdown(listener, SHUT_RDWR);
            thread.join();
            close(listener);
        }
    } server{listener, std::thread([&] {
                 int c = accept(listener, nullptr, nullptr);
                 if (c < 0)
                     return;
                 timeval tv{30, 0};
                 setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                 uint8_t hello[4], request[4 + PRINTSRV_LIST_KEY_SIZE];
                 uint8_t yes = 1;
                 if (net_recv_all(c, hello, 4) == 4 && net_send_all(c, &yes, 1) == 1 &&
                     net_recv_all(c, request, sizeof request) == int(sizeof request) &&
                     request[3] == PRINTSRV_PROFILE_LIST) {
                     asked.store(1);
                     wait_for([] { return prt_list_state.load() == 0; }, 30000);
                     uint32_t none = 0;
                     net_send_all(c, &none, 4);
                     uint8_t more;
                     closed.store(recv(c, &more, 1, 0) == 0 ? 1 : -1);
                 }
                 close(c);
             })};
    Session session(port, here);
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([&] { return asked.load() != 0; }, 20000));
    prt_list_thread_stop(0); // while the reply is held back
    prt_list_thread_stop(1);
    EXPECT_EQ(prt_list_state.load(), 0);
    for (const HostSlot &s : prt_host_slots)
        EXPECT_EQ(s.socket.load(), 0);
    EXPECT_TRUE(wait_for([&] { return closed.load() != 0; }, 30000));
    EXPECT_EQ(closed.load(), 1);
    for (HostSlot &s : prt_host_slots)
        if (int fd = s.socket.exchange(0); fd > 0)
            net_close(fd);
}
