// The print host slots restarted while their sync threads resolve, connect and mirror, and while
// the job-list thread talks on their connections: built with ThreadSanitizer too, where a
// slot's host rewritten under a running thread, or a socket closed under a request, is reported.
#include "libs/base/printsrv.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

PrinterRecord printer(const char *name, char kind, const char *device)
{
    PrinterRecord r = make_printer(name, kind, "HP-RTL");
    copy_text(r.device, sizeof r.device, device);
    return r;
}

std::string peer_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// How often a thread that would take each slot found another thread talking on it.
std::atomic<int> found_busy[PRT_HOST_SLOTS];
void count_busy(int slot) { found_busy[slot]++; }

} // namespace

TEST(PrintHostsRace, RestartsWhileSyncThreadsConnectLeaveEachSlotItsOwnHost)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostHome a("127.0.0.2", port), b("127.0.0.3", port);
    PrintHostDaemon netd_a(a), netd_b(b);
    ASSERT_TRUE(print_host_serving("127.0.0.2"));
    ASSERT_TRUE(print_host_serving("127.0.0.3"));
    setenv("VARONTE_HOME", a.path.c_str(), 1);
    sys_folder_cache_clear();

    // Names resolve slowly, so that restarts meet threads still looking up, connecting and
    // mirroring. Nothing serves this machine: its slot keeps retrying.
    SlowResolver resolver(10);
    copy_text(prt_local_address, sizeof prt_local_address, "127.0.0.1");
    prt_list_state.store(1);
    const char *hosts[][2] = {{"127.0.0.2", "localhost"}, {"127.0.0.3", "127.0.0.2"}, {"localhost", "127.0.0.3"}};
    for (int round = 0; round < 24; round++) {
        memset(prt_list, 0, sizeof prt_list);
        prt_list[0] = printer("Remote", CONN_REMOTE, hosts[round % 3][0]);
        prt_list[1] = printer("Other", CONN_REMOTE, hosts[round % 3][1]);
        prt_host_threads_restart();
        sys_sleep(round % 4 * 15);
    }
    memset(prt_list, 0, sizeof prt_list);
    prt_list[0] = printer("Remote", CONN_REMOTE, "127.0.0.3");
    prt_list[1] = printer("Other", CONN_REMOTE, "127.0.0.2");
    prt_host_threads_restart();
    ASSERT_TRUE(wait_for([] { return prt_host_slots[1].socket.load() > 0 && prt_host_slots[2].socket.load() > 0; },
                         20000));
    // Every thread ends; none of an earlier start stores its connection afterwards.
    prt_list_thread_stop(1);
    for (int i = 1; i <= 2; i++) {
        SCOPED_TRACE(i);
        int fd = prt_host_slots[i].socket.exchange(0);
        ASSERT_GT(fd, 0);
        EXPECT_EQ(peer_of(fd), prt_host_slots[i].host);
        net_close(fd);
    }
    for (HostSlot &s : prt_host_slots)
        if (int fd = s.socket.exchange(0); fd > 0)
            net_close(fd);
    prt_list_state.store(0);
    unsetenv("VARONTE_PRINTSRV_PORT");
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
}

// Two hosts with 40 queued jobs each, the job-list thread polling back to back while the printers
// dialog closes 60 times, the hosts' slots swapping every other time: a connection is closed
// only by the thread that talks on it, and every job shown is listed under its own host.
TEST(PrintHostsRace, RestartsUnderTheJobListThreadListEachJobUnderItsHost)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostHome a("127.0.0.2", port), b("127.0.0.3", port), here("127.0.0.1", port);
    for (int k = 0; k < 40; k++) {
        for (const PrintHostHome *h : {&a, &b}) {
            PrintJobRecord j = make_job("Nowhere", "/nowhere/x.tif");
            snprintf(j.key, sizeof j.key, "1000000000000%02d", k);
            snprintf(j.job_name, sizeof j.job_name, "%s:%02d", h == &a ? "a" : "b", k);
            write_job(h->spool + "/" + j.key + ".spl", j);
        }
    }
    const PrinterRecord on_a = printer("A", CONN_REMOTE, "127.0.0.2"), on_b = printer("B", CONN_REMOTE, "127.0.0.3");
    write_printer_list(here.varonte + "/PrinterList", {on_a, on_b});
    PrintHostDaemon netd_a(a), netd_b(b); // nothing serves this machine: its slot keeps retrying
    ASSERT_TRUE(print_host_serving("127.0.0.2"));
    ASSERT_TRUE(print_host_serving("127.0.0.3"));
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();

    prt_list_thread_start();
    ASSERT_TRUE(wait_for([] { return prt_list_state.load() == 1; }, 20000));
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load()) {
            prt_jobs_poll.store(1);
            sys_sleep(1);
        }
    });
    int misplaced = 0, twice = 0;
    // The jobs of each host in the table now; counts those listed under another host, and
    // those listed again (a host's reply over a slot that a restart gave to the other host).
    auto table = [&](int *of_a, int *of_b) {
        *of_a = *of_b = 0;
        std::set<std::string> listed;
        prt_jobs_lock();
        for (int k = 0; k < prt_job_count; k++) {
            const PrintJobRecord &j = prt_jobs[k];
            char host[63];
            prt_host_slot_name(j.host_slot, host);
            const bool from_a = j.job_name[0] == 'a';
            (from_a ? *of_a : *of_b) += 1;
            if (strcmp(host, from_a ? "127.0.0.2" : "127.0.0.3") != 0) {
                if (misplaced++ == 0)
                    ADD_FAILURE() << j.job_name << " listed under slot " << int(j.host_slot) << " '" << host << "'";
            }
            if (!listed.insert(j.job_name).second && twice++ == 0)
                ADD_FAILURE() << j.job_name << " listed twice";
        }
        prt_jobs_unlock();
    };
    for (int round = 0; round < 60; round++) {
        memset(prt_list, 0, sizeof prt_list);
        prt_list[0] = round % 4 < 2 ? on_a : on_b;
        prt_list[1] = round % 4 < 2 ? on_b : on_a;
        prt_host_threads_restart();
        // Each round lets the slots reconnect and their queues come in, so that the next
        // restart meets requests under way.
        int of_a = 0, of_b = 0;
        EXPECT_TRUE(wait_for(
            [&] {
                table(&of_a, &of_b);
                return of_a == 40 && of_b == 40;
            },
            20000))
            << round;
        sys_sleep(round % 5 * 4);
    }
    stop = true;
    poller.join();
    // Each round's wait saw 40 jobs of each host: with none listed twice, each of them once.
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(twice, 0);
    prt_list_thread_stop(1);
    EXPECT_EQ(prt_list_state.load(), 0);
    for (HostSlot &s : prt_host_slots)
        EXPECT_EQ(s.socket.load(), 0);
    unsetenv("VARONTE_PRINTSRV_PORT");
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
}

// A print to host B waits for B's slot while the job-list thread talks on it (B stopped); the
// printers are set up again meanwhile so that host C takes B's slot number, and B answers again.
// The submission goes to the slot serving B, or fails as not connected: C is asked nothing.
TEST(PrintHostsRace, ASubmissionWaitingForItsSlotReachesNoHostThatTookItsNumber)
{
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "20000", 1);
    setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
    PrintHostHome here("127.0.0.1", port);
    TestHost b("127.0.0.2", port), c("127.0.0.3", port);
    for (TestHost *h : {&b, &c}) {
        PrintJobRecord j = make_job("Remote", "/nowhere/x.tif");
        copy_text(j.key, sizeof j.key, h == &b ? "100000000000001" : "100000000000002");
        h->add_job(j);
    }
    const PrinterRecord on_b = printer("Remote B", CONN_REMOTE, "127.0.0.2");
    const PrinterRecord on_c = printer("Remote C", CONN_REMOTE, "127.0.0.3");
    write_printer_list(here.varonte + "/PrinterList", {on_b, on_c});
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();
    prt_host_slot_busy_hook = count_busy;
    prt_list_thread_start();
    ASSERT_TRUE(wait_for([] {
        prt_jobs_poll_now(1000);
        return prt_list_state.load() == 1 && prt_job_count.load() == 2;
    }, 30000));
    ASSERT_EQ(prt_host_slot_serving("127.0.0.2"), 1);

    b.hold(true);
    prt_jobs_poll.store(1);
    ASSERT_TRUE(wait_for([&] { return b.lists_asked() > 0; }, 20000));
    PrintJobRecord sent = make_job("Remote B", "/nowhere/x.tif");
    found_busy[1] = 0;
    std::thread submit([&] { prt_host_job_submit(&on_b, &sent); });
    // The submission waits for B's slot, which only the job-list thread holds.
    EXPECT_TRUE(wait_for([] { return found_busy[1].load() > 0; }, 20000));
    memset(prt_list, 0, sizeof prt_list);
    prt_list[0] = on_c;
    prt_list[1] = on_b;
    prt_host_threads_restart();
    EXPECT_TRUE(wait_for([] { return prt_host_slot_serving("127.0.0.3") == 1 && prt_host_slots[1].socket.load() > 0; },
                         20000));
    b.release();
    submit.join();
    EXPECT_EQ(c.keys_asked(), 0);
    EXPECT_TRUE(c.log().empty()) << c.log()[0];

    prt_list_thread_stop(1);
    prt_host_slot_busy_hook = nullptr;
    for (const char *v : {"VARONTE_PRINTSRV_PORT", "VARONTE_NET_REPLY_MS", "VARONTE_NET_CONNECT_MS", "VARONTE_HOME"})
        unsetenv(v);
    sys_folder_cache_clear();
}
