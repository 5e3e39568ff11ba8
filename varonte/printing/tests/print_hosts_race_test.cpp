// The print host slots restarted while their sync threads resolve, connect and mirror: built
// with ThreadSanitizer too, where a slot's host rewritten under a running thread is reported.
#include "libs/base/printsrv.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/print_hosts.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
