// The joined job table while one print host is slow to answer its job list: a print server of
// the build on 127.0.0.3 and a host on 127.0.0.2 that stops answering or trickles its reply.
// Built with ThreadSanitizer too.
#include "libs/base/printsrv.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

PrinterRecord printer(const char *name, const char *host)
{
    PrinterRecord r = make_printer(name, CONN_REMOTE, "HP-RTL");
    copy_text(r.device, sizeof r.device, host);
    return r;
}

PrintJobRecord job(const char *key, const char *name)
{
    PrintJobRecord j = make_job("Nowhere", "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    copy_text(j.job_name, sizeof j.job_name, name);
    return j;
}

// The table as the queue window reads it: each job's name with its state, and the count the
// status bar reads.
std::map<std::string, int> table()
{
    std::map<std::string, int> m;
    prt_jobs_lock();
    for (int k = 0; k < prt_job_count; k++)
        m[prt_jobs[k].job_name] = prt_jobs[k].state;
    prt_jobs_unlock();
    return m;
}

std::string listing()
{
    std::string s;
    for (auto &[name, state] : table())
        s += name + "=" + std::to_string(state) + " ";
    return s + "(" + std::to_string(prt_job_count.load()) + ")";
}

struct Case {
    const char *name;
    TestHost::Lists lists;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SlowHost : public testing::TestWithParam<Case> {};

} // namespace

// While host B holds its job-list reply (silent, or trickling it), host C's queue goes on: a
// job deleted on C leaves the table, a new one shows, the count follows, and a Hold on C's job
// shows in the table waited for; B's lines stay as last read.
TEST_P(SlowHost, OtherHostsLinesCountsAndActionsGoOn)
{
    Reaper reaper;
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "60000", 1);
    PrintHostHome here("127.0.0.1", port), c("127.0.0.3", port);
    write_printer_list(here.varonte + "/PrinterList", {printer("C", "127.0.0.3"), printer("B", "127.0.0.2")});
    for (auto [key, name] : {std::pair{"100000000000001", "c one"}, {"100000000000002", "c two"}})
        write_job(c.spool + "/" + key + ".spl", job(key, name));
    PrintHostDaemon netd_c(c); // nothing serves this machine: its slot keeps retrying
    ASSERT_TRUE(print_host_serving("127.0.0.3"));
    TestHost b("127.0.0.2", port);
    b.add_job(job("100000000000001", "b one"));
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();

    prt_list_thread_start();
    using Table = std::map<std::string, int>;
    ASSERT_TRUE(wait_for([] { return table() == Table{{"b one", 0}, {"c one", 0}, {"c two", 0}}; }, 20000))
        << listing();

    // B takes the next request and does not finish its reply.
    b.lists(GetParam().lists);
    prt_jobs_poll.store(1);
    ASSERT_TRUE(wait_for([&] { return b.lists_stuck() == 1; }, 20000));

    // C's queue changes meanwhile: within a poll the table and its count show it.
    unlink((c.spool + "/100000000000001.spl").c_str());
    write_job(c.spool + "/100000000000003.spl", job("100000000000003", "c three"));
    EXPECT_TRUE(wait_for([] { return table() == Table{{"b one", 0}, {"c three", 0}, {"c two", 0}}; }, 20000))
        << listing();
    EXPECT_EQ(prt_job_count.load(), 3);

    // Hold on C's job: the table waited for shows it held.
    PrintJobRecord two{};
    prt_jobs_lock();
    for (int k = 0; k < prt_job_count; k++)
        if (strcmp(prt_jobs[k].job_name, "c two") == 0)
            two = prt_jobs[k];
    prt_jobs_unlock();
    ASSERT_STREQ(two.job_name, "c two");
    char host[63];
    prt_host_slot_name(two.host_slot, host);
    ASSERT_EQ(prt_host_job_hold_toggle(host, &two), 1);
    prt_jobs_poll_now(20000, two.host_slot);
    EXPECT_EQ(table(), (Table{{"b one", 0}, {"c three", 0}, {"c two", JOB_HELD}})) << listing();
    EXPECT_EQ(b.lists_stuck(), 1);

    b.cut();
    prt_list_thread_stop(1);
    EXPECT_EQ(prt_list_state.load(), 0);
    unsetenv("VARONTE_PRINTSRV_PORT");
    unsetenv("VARONTE_NET_REPLY_MS");
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
}

INSTANTIATE_TEST_SUITE_P(Lists, SlowHost,
                         testing::Values(Case{"Silent", TestHost::HOLD}, Case{"Trickling", TestHost::TRICKLE}),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });
