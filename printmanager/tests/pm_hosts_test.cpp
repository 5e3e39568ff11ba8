// The printer manager's server slots as names move: print servers of the build on 127.0.0.2 and
// 127.0.0.3 named through a name table that changes between lookups, hosts that swap addresses
// and names that resolve only later; and a host stopped whole. The window's thread polls as its
// timer does.
#include "libs/base/printsrv.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "printmanager/printmgr.h"
#include "vt-printd/tests/moving_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <thread>

// Waits on the window's thread: poll() called there with a time-out.
namespace {
std::atomic<std::thread::id> window_thread;
std::atomic<int> window_waits{0};
} // namespace

extern "C" int poll(pollfd *fds, nfds_t n, int timeout)
{
    static auto real = reinterpret_cast<int (*)(pollfd *, nfds_t, int)>(dlsym(RTLD_NEXT, "poll"));
    if (timeout != 0 && std::this_thread::get_id() == window_thread.load())
        window_waits++;
    return real(fds, n, timeout);
}

namespace {

using Listing = std::multimap<std::string, std::string>;

// The printer list of the window and its slots.
struct Printers {
    std::unique_ptr<PrinterRecord[]> list{new PrinterRecord[PRT_MAX_PRINTERS]()};
    explicit Printers(std::vector<PrinterRecord> printers)
    {
        std::copy(printers.begin(), printers.end(), list.get());
        pm.printers = list.get();
        pm.printer_count = int(printers.size());
        pm.printer = nullptr;
        pm.prefs.printer_index = 0;
        if (!pm.jobs)
            pm.jobs = static_cast<PrintJobRecord *>(calloc(PM_MAX_JOBS, sizeof(PrintJobRecord)));
        pm.job_count = 0;
        pm.selected[0] = 0;
        copy_text(pm.local_address, sizeof pm.local_address, "127.0.0.1");
    }
    ~Printers()
    {
        printmgr_close_all_slots();
        pm.printers = nullptr;
        pm.printer = nullptr;
        pm.printer_count = 0;
        pm.profile_count = 0;
    }
};

// One poll of the window's timer; the queue as it lists it: each job's name with its slot's host.
Listing poll_listing()
{
    printmgr_poll_queue();
    Listing m;
    for (int j = 0; j < pm.job_count; j++)
        m.emplace(pm.jobs[j].job_name, pm.slots[pm.jobs[j].host_slot].host);
    return m;
}

// The first profile the window shows for printer i, once its host's list is in.
std::string profile_shown(int i)
{
    pm.prefs.printer_index = uint8_t(i);
    printmgr_select_printer();
    // Taken in as the window's reply timer takes it in.
    wait_for([] {
        printmgr_collect_replies();
        return pm.profile_count > 0 || !printmgr_replies_pending();
    }, 10000);
    pm.profiles[0].name[sizeof pm.profiles[0].name - 1] = 0;
    return pm.profile_count > 0 ? pm.profiles[0].name : "";
}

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

struct PortEnv {
    explicit PortEnv(int port) { setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1); }
    ~PortEnv() { unsetenv("VARONTE_PRINTSRV_PORT"); }
};

} // namespace

// Two hosts stopped, their names swapped in the name table and the hosts started again on each
// other's addresses: each slot looks its name up again before it reconnects, so each job is
// listed under its own host and each printer shows its own host's profiles.
TEST(ServerSlotLookups, HostsThatSwapAddressesAreFoundAtTheirNewOnes)
{
    Reaper reaper;
    const int port = test_free_port();
    PortEnv env(port);
    SlowResolver resolver(5, {{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}});
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    PrinterRecord alpha = remote_printer("Alpha 1", "hosta"), beta = remote_printer("Beta 1", "hostb");
    // Each host offers a profile named after it to both printers.
    ASSERT_NO_FATAL_FAILURE(a.offer_profile("OnA", {&alpha, &beta}));
    ASSERT_NO_FATAL_FAILURE(b.offer_profile("OnB", {&alpha, &beta}));
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(a.home, "100000000000002", "A two");
    seed_named_job(b.home, "100000000000001", "B one");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));

    Printers p({alpha, beta});
    printmgr_build_server_slots();
    const Listing own = {{"A one", "hosta"}, {"A two", "hosta"}, {"B one", "hostb"}};
    ASSERT_TRUE(wait_for([&] { return poll_listing() == own; }, 30000));
    EXPECT_EQ(profile_shown(0), "OnA");
    EXPECT_EQ(profile_shown(1), "OnB");

    a.netd.reset();
    b.netd.reset();
    // Swapped in one change: one name on both addresses for a moment would be one host.
    resolver.answer({{"hosta", "127.0.0.3"}, {"hostb", "127.0.0.2"}});
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.2"));
    Listing last;
    std::string shown[2];
    EXPECT_TRUE(wait_for(
        [&] {
            return (last = poll_listing()) == own && (shown[0] = profile_shown(0)) == "OnA" &&
                   (shown[1] = profile_shown(1)) == "OnB";
        },
        60000))
        << last.size() << " jobs; first " << (last.empty() ? "" : last.begin()->first + " on " + last.begin()->second)
        << "; profiles " << shown[0] << ", " << shown[1];
    EXPECT_EQ(resolver.here(), 0);
}

// A second name of a host that resolves to its address only after the slots were made,
// whichever of the two names resolves late, is linked to the slot already serving that host: its
// jobs are listed once. When the later name moves to another host, the link is undone there.
TEST(ServerSlotLookups, ANameThatResolvesLateListsItsHostOnce)
{
    Reaper reaper;
    const int port = test_free_port();
    PortEnv env(port);
    SlowResolver resolver(5);
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(a.home, "100000000000002", "A two");
    seed_named_job(b.home, "100000000000003", "B one");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));
    Printers p({remote_printer("Alpha 1", "hosta"), remote_printer("Alpha 2", "hostalias")});

    const struct Case {
        const char *early, *late;
    } cases[] = {{"hosta", "hostalias"}, {"hostalias", "hosta"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.late);
        resolver.answer("hosta", "");
        resolver.answer("hostalias", "");
        resolver.answer(c.early, "127.0.0.2");
        printmgr_build_server_slots();
        const Listing early = {{"A one", c.early}, {"A two", c.early}};
        ASSERT_TRUE(wait_for([&] { return poll_listing() == early; }, 30000));
        resolver.answer(c.late, "127.0.0.2");
        // Both names lead to the first slot, which alone lists the host's jobs.
        const Listing once = {{"A one", "hosta"}, {"A two", "hosta"}};
        Listing last;
        EXPECT_TRUE(wait_for(
            [&] {
                return (last = poll_listing()) == once && printmgr_slot_of_printer(&p.list[0]) == 1 &&
                       printmgr_slot_of_printer(&p.list[1]) == 1;
            },
            30000))
            << last.size() << " jobs, alias slot linked to " << pm.slots[2].same_as;
        for (int poll = 0; poll < 3; poll++)
            EXPECT_EQ(poll_listing(), once);
    }
    // The alias moves to the other host; host A's server restarts, and the lookups made before
    // its slot reconnects find the alias elsewhere: the link is undone.
    resolver.answer("hostalias", "127.0.0.3");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    const Listing apart = {{"A one", "hosta"}, {"A two", "hosta"}, {"B one", "hostalias"}};
    Listing last;
    EXPECT_TRUE(wait_for([&] { return (last = poll_listing()) == apart; }, 60000)) << last.size() << " jobs";
    EXPECT_EQ(printmgr_slot_of_printer(&p.list[1]), 2);
    EXPECT_EQ(resolver.here(), 0);
}

// A name listed first whose name server answers late hides no host listed after it: once the
// slots are a connection's time-out old, a host given by address shows its queue before the name
// answers. When the name turns out to be a host that another slot already serves, that host is
// listed once.
TEST(ServerSlotLookups, ANameAnsweredLateHidesNoHostListedAfterIt)
{
    Reaper reaper;
    const int port = test_free_port();
    PortEnv env(port);
    SlowResolver resolver(5);
    resolver.hold("hostslow");
    SlowResolver::LetGoAtEnd let_go{resolver, "hostslow"};
    MovingHost a("127.0.0.2", port), b("127.0.0.3", port);
    seed_named_job(a.home, "100000000000001", "A one");
    seed_named_job(b.home, "100000000000002", "B one");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(b.start("127.0.0.3"));
    Printers p({remote_printer("Slow 1", "hostslow"), remote_printer("Beta 1", "127.0.0.3"),
                remote_printer("Alpha 1", "127.0.0.2")});

    Timeouts wait_long(120000, 0);
    printmgr_build_server_slots();
    ASSERT_TRUE(wait_for([&] { return resolver.waiting() == 1; }, 20000));
    // Within the wait the hosts are not asked yet.
    for (int poll = 0; poll < 3; poll++)
        EXPECT_EQ(poll_listing(), Listing{});
    EXPECT_EQ(printmgr_slot_of_printer(&p.list[1]), -1);

    Timeouts wait_short(1000, 0);
    const Listing by_address = {{"A one", "127.0.0.2"}, {"B one", "127.0.0.3"}};
    Listing last;
    EXPECT_TRUE(wait_for([&] { return (last = poll_listing()) == by_address; }, 30000)) << last.size() << " jobs";
    EXPECT_EQ(resolver.waiting(), 1); // the name is not answered yet

    // The name answers: it is host A, listed first, so host A is listed under it and only there.
    resolver.answer("hostslow", "127.0.0.2");
    resolver.let_go("hostslow");
    const Listing once = {{"A one", "hostslow"}, {"B one", "127.0.0.3"}};
    EXPECT_TRUE(wait_for(
        [&] { return (last = poll_listing()) == once && printmgr_slot_of_printer(&p.list[2]) == 1; }, 30000))
        << last.size() << " jobs, slot 3 linked to " << pm.slots[3].same_as;
    for (int poll = 0; poll < 3; poll++)
        EXPECT_EQ(poll_listing(), once);
    EXPECT_FALSE(pm.slots[3].connected);
    EXPECT_LT(pm.slots[3].socket, 0);
}

// A host stopped whole (SIGSTOP), once with its connection up and once while the slot connects
// again: the window's 5-second poll, its reply timer and printer choices (each asking the host
// for that printer's profiles) never wait for the host. Whatever the host answers when it goes
// on is taken in and listed.
TEST(StoppedServer, TheWindowNeverWaitsForItAndTakesInItsLateReplies)
{
    Reaper reaper;
    const int port = test_free_port();
    PortEnv env(port);
    const int reply_ms = 8000;
    Timeouts timeouts(5000, reply_ms);
    MovingHost a("127.0.0.2", port);
    PrinterRecord one = remote_printer("Alpha 1", "127.0.0.2"), two = remote_printer("Alpha 2", "127.0.0.2");
    ASSERT_NO_FATAL_FAILURE(a.offer_profile("OnA", {&one, &two}));
    seed_named_job(a.home, "100000000000001", "A one");
    ASSERT_NO_FATAL_FAILURE(a.start("127.0.0.2"));
    Printers p({one, two});
    printmgr_build_server_slots();
    ASSERT_TRUE(wait_for([] { return poll_listing().size() == 1; }, 30000));
    ASSERT_TRUE(pm.slots[1].connected);

    struct Stop {
        pid_t pid;
        explicit Stop(intptr_t p) : pid(pid_t(p)) { kill(pid, SIGSTOP); }
        ~Stop() { kill(pid, SIGCONT); }
    };
    using clock = std::chrono::steady_clock;
    clock::duration spent{};
    auto window = [&](const std::function<void()> &f) {
        auto t0 = clock::now();
        f();
        spent += clock::now() - t0;
    };
    auto choose = [](int i) {
        pm.prefs.printer_index = uint8_t(i);
        printmgr_select_printer();
    };
    window_thread = std::this_thread::get_id();
    {
        Stop stop(a.netd->pid);
        seed_named_job(a.home, "100000000000002", "A two");
        // A poll asks the silent host; printer choices of two folders ask it too, each anew.
        window([] { printmgr_poll_queue(); });
        for (int k = 0; k < 6; k++) {
            window([&] { choose(k % 2); });
            window([] { printmgr_collect_replies(); });
        }
        EXPECT_TRUE(printmgr_replies_pending());
    }
    // Going on, the host answers what it was asked in its silence.
    const Listing both = {{"A one", "127.0.0.2"}, {"A two", "127.0.0.2"}};
    Listing last;
    EXPECT_TRUE(wait_for([&] {
        printmgr_collect_replies();
        last.clear();
        for (int j = 0; j < pm.job_count; j++)
            last.emplace(pm.jobs[j].job_name, pm.slots[pm.jobs[j].host_slot].host);
        return last == both && pm.profile_count == 1;
    }, 20000)) << last.size() << " jobs, " << pm.profile_count << " profiles";
    EXPECT_TRUE(pm.slots[1].connected);

    {
        // Stopped again, and the slot connects anew: the host's system takes the connection, its
        // server never greets.
        Stop stop(a.netd->pid);
        seed_named_job(a.home, "100000000000003", "A three");
        printmgr_close_slot(1);
        pm.slots[1].retry_at = 0;
        for (int k = 0; k < 20; k++) {
            window([] { printmgr_poll_queue(); });
            window([] { printmgr_collect_replies(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the timers' pace, shortened
        }
        EXPECT_EQ(pm.slots[1].phase, SLOT_GREETING);
    }
    window_thread = std::thread::id();
    EXPECT_EQ(window_waits.load(), 0);
    const double spent_ms = std::chrono::duration<double, std::milli>(spent).count();
    EXPECT_LT(spent_ms, reply_ms / 2);
    EXPECT_TRUE(wait_for([&] { return poll_listing().size() == 3; }, 20000));
    printf("window's calls in the host's silences: %.1f ms, %d waits\n", spent_ms, window_waits.load());
}
