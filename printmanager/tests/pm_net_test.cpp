// The printer manager's server slots against scripted servers: slots made from the printer
// list, a hostile server (too many jobs, long lists, texts without their end), and a slot
// that fails and connects again.
#include "libs/base/bytes.h"
#include "libs/base/tests/fake_printsrv.h"
#include "libs/base/tests/slow_resolver.h"
#include "libs/base/tests/test_util.h"
#include "printmanager/printmgr.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

struct Printers {
    std::unique_ptr<PrinterRecord[]> list{new PrinterRecord[PRT_MAX_PRINTERS]()};
    Printers(std::vector<std::pair<char, const char *>> entries)
    {
        for (size_t i = 0; i < entries.size(); i++) {
            snprintf(list[i].name, sizeof list[i].name, "P%zu", i);
            copy_text(list[i].driver, sizeof list[i].driver, "HP-RTL");
            list[i].kind = entries[i].first;
            copy_text(list[i].device, sizeof list[i].device, entries[i].second);
        }
        pm.printers = list.get();
        pm.printer_count = int(entries.size());
        pm.printer = nullptr;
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
    }
};

void use_port(int port) { setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1); }

// Polls until the slot is connected; the poll that connects it asks it for its jobs.
bool connect_slot(int i)
{
    return wait_for([i] {
        printmgr_poll_queue();
        return pm.slots[i].connected != 0;
    }, 20000);
}

// The window's reply timer until no reply or connection is awaited.
bool settled()
{
    return wait_for([] {
        printmgr_collect_replies();
        return !printmgr_replies_pending();
    }, 20000);
}

std::string hostile_jobs(int n)
{
    std::string b(size_t(n) * JOB_RECORD_SIZE, 'A');
    for (int i = 0; i < n; i++) {
        char *r = b.data() + size_t(i) * JOB_RECORD_SIZE;
        r[0] = 'I';
        r[1] = char(i % 16);
        char key[16];
        snprintf(key, sizeof key, "%015d", i);
        memcpy(r + 922, key, 15); // and no NUL after it
    }
    return u32le(uint32_t(b.size())) + b;
}

} // namespace

TEST(ServerSlots, OnePerHostNameLinkedByAddressWithoutLookupsOnTheWindowsThread)
{
    use_port(1); // nothing answers: the slots stay unconnected
    SlowResolver resolver(100, {{"print1", "127.0.0.9"}, {"a", "127.0.0.8"}});
    // Names are looked up off this thread; each poll takes in what has come.
    auto placed = [](int i) {
        for (int k = 0; k < 200 && pm.slots[i].placed != 2; k++) {
            printmgr_poll_queue();
            sys_sleep(10);
        }
        return pm.slots[i].placed == 2;
    };
    {
        Printers p({{CONN_REMOTE, "Print1"}, {CONN_REMOTE, "PRINT1"}, {CONN_REMOTE, "127.0.0.1"},
                    {CONN_REMOTE, "localhost"}, {CONN_REMOTE, "127.0.0.9"}});
        printmgr_build_server_slots();
        ASSERT_EQ(pm.slot_count, 5);
        EXPECT_EQ(pm.slots[0].phase, SLOT_EMPTY); // no local printer: no slot for this machine
        EXPECT_STREQ(pm.slots[1].host, "Print1");
        EXPECT_STREQ(pm.slots[2].host, "127.0.0.1");
        EXPECT_STREQ(pm.slots[3].host, "localhost");
        ASSERT_TRUE(placed(3) && placed(4));
        EXPECT_EQ(pm.slots[3].same_as, 2);
        EXPECT_EQ(pm.slots[4].same_as, 1);
        EXPECT_EQ(pm.slots[3].phase, SLOT_EMPTY); // a linked slot never connects
        // Names ignore case; linked slots lead to the slot they are linked to.
        pm.slots[1].connected = pm.slots[2].connected = 1;
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[1]), 1);
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[3]), 2);
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[4]), 1);
        pm.slots[1].connected = pm.slots[2].connected = 0;
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[0]), -1);
    }
    {
        // This machine's server added as a remote host, by address or by name, is slot 0.
        Printers p({{CONN_FILE, ""}, {CONN_REMOTE, "a"}, {CONN_REMOTE, "127.0.0.1"}, {CONN_REMOTE, "localhost"}});
        printmgr_build_server_slots();
        ASSERT_EQ(pm.slot_count, 3);
        EXPECT_STREQ(pm.slots[0].host, "127.0.0.1");
        EXPECT_STREQ(pm.slots[1].host, "a");
        ASSERT_TRUE(placed(2));
        EXPECT_EQ(pm.slots[2].same_as, 0);
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[0]), -1);
        pm.slots[0].connected = 1;
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[0]), 0);
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[2]), 0);
        EXPECT_EQ(printmgr_slot_of_printer(&p.list[3]), 0);
        pm.slots[0].connected = 0;
    }
    EXPECT_EQ(resolver.here(), 0);
    EXPECT_EQ(resolver.elsewhere(), 2); // each name once a build; "localhost" is never looked up
    {
        // More hosts than slots: the first 19 remote hosts get one.
        std::vector<std::string> hosts;
        std::vector<std::pair<char, const char *>> entries;
        for (int i = 0; i < 30; i++)
            hosts.push_back("host" + std::to_string(i));
        for (const std::string &h : hosts)
            entries.push_back({CONN_REMOTE, h.c_str()});
        Printers p(entries);
        printmgr_build_server_slots();
        EXPECT_EQ(pm.slot_count, PM_MAX_SLOTS);
        EXPECT_STREQ(pm.slots[19].host, "host18");
    }
}

TEST(ServerSlots, TheRasterHostIsTheAddressTheHostsConnectionLearned)
{
    FakeServer server(greeted({expect(4), reply(u32le(0))}));
    use_port(server.port());
    SlowResolver resolver(200, {{"printhost", "127.0.0.1"}, {"alias", "127.0.0.1"}});
    Printers p({{CONN_REMOTE, "printhost"}, {CONN_REMOTE, "ALIAS"}});
    copy_text(pm.local_address, sizeof pm.local_address, "127.0.0.9"); // this machine as it names itself
    printmgr_build_server_slots();
    PrinterRecord file{};
    file.kind = CONN_FILE;
    auto raster_host = [](const PrinterRecord *r) {
        char out[20];
        printmgr_raster_host(r, out);
        return std::string(out);
    };
    // Still being looked up: this machine's own address (nothing can be printed there yet).
    EXPECT_EQ(raster_host(&p.list[0]), "127.0.0.9");
    for (int k = 0; k < 3000 && !pm.slots[1].connected; k++) {
        printmgr_poll_queue();
        sys_sleep(10);
    }
    ASSERT_TRUE(pm.slots[1].connected) << pm.slots[1].phase << " " << pm.slots[1].placed << " " << pm.slots[2].placed;
    // The alias's lookup runs on a thread of its own and may end well after the host has
    // connected: it is taken in without polling the queue, which the server answers once.
    for (int k = 0; k < 3000 && pm.slots[2].placed != 2; k++) {
        printmgr_slot_check_pending(2);
        sys_sleep(10);
    }
    ASSERT_EQ(pm.slots[2].placed, 2);
    // Connected: the address its socket has, for the host and for a name linked to it.
    ASSERT_EQ(pm.slots[2].same_as, 1);
    EXPECT_EQ(raster_host(&p.list[0]), "127.0.0.1");
    EXPECT_EQ(raster_host(&p.list[1]), "127.0.0.1");
    EXPECT_EQ(raster_host(&file), "127.0.0.9");
    EXPECT_EQ(resolver.here(), 0);
}

TEST(ServerSlots, AHostileServerIsBoundedAndItsSlotConnectsAgain)
{
    // Three hundred jobs whose texts never end, then a profile list of 60 unterminated names,
    // then the connection drops.
    std::string profiles = u32le(60);
    for (int i = 0; i < 60; i++) {
        std::string e(48, 'P');
        put_u32le(reinterpret_cast<uint8_t *>(e.data()) + 40, 10);
        put_u32le(reinterpret_cast<uint8_t *>(e.data()) + 44, 0);
        profiles += e;
    }
    FakeServer server(greeted({expect(4), reply(hostile_jobs(300)), expect(4 + 80), reply(profiles), hang_up()}));
    use_port(server.port());
    Printers p({{CONN_FILE, ""}});
    printmgr_build_server_slots();
    ASSERT_TRUE(connect_slot(0));
    ASSERT_TRUE(settled());
    EXPECT_EQ(pm.job_count, PM_MAX_JOBS);
    for (int j = 0; j < pm.job_count; j++) {
        ASSERT_LT(strnlen(pm.jobs[j].job_name, sizeof pm.jobs[j].job_name), sizeof pm.jobs[j].job_name);
        ASSERT_LT(strnlen(pm.jobs[j].status, sizeof pm.jobs[j].status), sizeof pm.jobs[j].status);
        ASSERT_LT(strnlen(pm.jobs[j].key, sizeof pm.jobs[j].key), sizeof pm.jobs[j].key);
        std::string line = printmgr_queue_text(pm.jobs[j], true, "H", "W");
        ASSERT_LT(line.size(), 300u);
    }

    printmgr_select_printer();
    ASSERT_TRUE(settled());
    EXPECT_EQ(pm.profile_count, PM_MAX_PROFILES);
    EXPECT_EQ(strlen(pm.profiles[0].name), 39u);
    EXPECT_EQ(strlen(pm.printers[0].profile), 39u);
    EXPECT_EQ(server.received().substr(4, 8), std::string("KVT\x01KVT\x0B", 8));

    // The server is gone: the poll's ask closes the slot, which tries again later instead of
    // staying dead until the program restarts.
    printmgr_poll_queue();
    ASSERT_TRUE(settled());
    EXPECT_EQ(pm.job_count, 0);
    EXPECT_FALSE(pm.slots[0].connected);
    EXPECT_EQ(pm.slots[0].phase, SLOT_RETRY);
    // Connected again, it refills the profiles and reads the jobs.
    FakeServer again(greeted({expect(4 + 80), reply(u32le(0)), expect(4), reply(u32le(0))}));
    use_port(again.port());
    pm.slots[0].retry_at = 0;
    EXPECT_TRUE(connect_slot(0));
}

// A host whose replies do not fit their requests is asked again later each time, up to a
// bound, and at the first pause again once it answers properly.
TEST(ServerSlots, AHostAnsweringOutOfStepIsAskedAgainLaterEachTime)
{
    auto now = [] {
        using namespace std::chrono;
        return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    struct Step {
        bool proper;
        int pause; // before the next connection, after a reply out of step
    };
    const Step steps[] = {{false, 1000}, {false, 2000}, {false, 4000}, {false, 8000}, {false, 16000},
                          {false, 32000}, {false, 32000}, {true, 0}, {false, 1000}};
    Printers p({{CONN_FILE, ""}});
    bool built = false;
    int n = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(n++);
        // A job list of part of a record: no list of jobs is that long.
        FakeServer server(greeted({expect(4), reply(st.proper ? u32le(0) : u32le(100) + std::string(100, 'j'))}));
        use_port(server.port());
        if (!built)
            printmgr_build_server_slots();
        built = true;
        pm.slots[0].retry_at = 0;
        const int strikes = pm.slots[0].strikes;
        const int64_t before = now();
        // Polled as the window polls until the reply is taken in: connected with nothing
        // awaited, or closed to be asked again. On a busy machine the poll that connects may
        // take the reply in too, so the slot need never be seen connected.
        ASSERT_TRUE(wait_for([&] {
            printmgr_poll_queue();
            printmgr_collect_replies();
            return st.proper ? pm.slots[0].connected && !printmgr_replies_pending() : pm.slots[0].strikes > strikes;
        }, 20000));
        const int64_t after = now();
        if (st.proper) {
            EXPECT_TRUE(pm.slots[0].connected);
            printmgr_close_slot(0); // the next connection is a new one
            continue;
        }
        EXPECT_EQ(pm.slots[0].phase, SLOT_RETRY);
        EXPECT_GE(pm.slots[0].retry_at, before + st.pause);
        EXPECT_LE(pm.slots[0].retry_at, after + st.pause);
    }
}

TEST(ServerSlots, RefusedOrSilentGreetingsLeaveTheSlotUnconnected)
{
    FakeServer refuse(greeted({}, 0));
    use_port(refuse.port());
    Printers p({{CONN_FILE, ""}});
    printmgr_build_server_slots();
    EXPECT_TRUE(wait_for([] {
        printmgr_poll_queue();
        return pm.slots[0].phase == SLOT_RETRY;
    }, 20000));
    EXPECT_FALSE(pm.slots[0].connected);
    refuse.received();

    // A greeting that stalls for long: two polls do not wait for it (bounded at half the
    // stall, far above what a busy machine adds to them).
    FakeServer silent({expect(4), stall(4000)});
    use_port(silent.port());
    printmgr_build_server_slots();
    EXPECT_TRUE(wait_for([] {
        printmgr_poll_queue();
        return pm.slots[0].phase == SLOT_GREETING;
    }, 20000));
    auto start = std::chrono::steady_clock::now();
    printmgr_poll_queue();
    printmgr_poll_queue();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_FALSE(pm.slots[0].connected);
    EXPECT_EQ(pm.slots[0].phase, SLOT_GREETING);
}

TEST(ServerSlots, ALateJobListIsTakenInWhenItComesAndNotAskedTwice)
{
    // The reply stalls for long: the poll does not wait for it (bounded at half the stall, far
    // above what a busy machine adds to a poll).
    FakeServer slow(greeted({expect(4), stall(4000), reply(hostile_jobs(2)), expect(4), reply(u32le(0))}));
    use_port(slow.port());
    Printers p({{CONN_FILE, ""}});
    printmgr_build_server_slots();
    ASSERT_TRUE(connect_slot(0)); // asked for the jobs; no answer yet
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printmgr_poll_queue(), 0); // not asked again, nor waited for
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(printmgr_replies_pending());
    bool came = false;
    for (int k = 0; k < 1500 && !came; k++) {
        came = printmgr_collect_replies();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(came);
    EXPECT_EQ(printmgr_jobs_from_slots(), 2);
    EXPECT_FALSE(printmgr_replies_pending());
    EXPECT_TRUE(pm.slots[0].connected);
    // The next poll asks again; the empty list is taken in as it comes.
    printmgr_poll_queue();
    ASSERT_TRUE(settled());
    EXPECT_EQ(pm.job_count, 0);
    EXPECT_EQ(slow.received().size(), 12u);
}

// A job-list ask still in flight after the reply time-out fails as a silent host's does, also
// when its host trickles the reply a byte at a time; the other host's list still comes.
TEST(ServerSlots, ATricklingOrSilentHostsAskFailsAndTheOtherHostsListComes)
{
    int old_connect, old_reply;
    net_get_timeouts(&old_connect, &old_reply);
    net_set_timeouts(2000, 300);
    const int port = test_free_port();
    use_port(port);
    std::string one = hostile_jobs(1);
    for (bool trickling : {true, false}) {
        SCOPED_TRACE(trickling ? "trickling" : "silent");
        // Trickled, the last 16 bytes of the list take 100 ms each; silent, the host waits for
        // more of a request until the slot hangs up.
        std::vector<FakeStep> slow{expect(4)};
        if (trickling)
            slow.insert(slow.end(), {reply(one.substr(0, one.size() - 16)), trickle(one.substr(one.size() - 16), 100)});
        else
            slow.push_back(expect(1));
        std::vector<FakeStep> healthy;
        for (int k = 0; k < 40; k++)
            healthy.insert(healthy.end(), {expect(4), reply(one)});
        FakeServer here(greeted(slow), "127.0.0.1", port), there(greeted(healthy), "127.0.0.2", port);
        Printers p({{CONN_FILE, ""}, {CONN_REMOTE, "127.0.0.2"}});
        printmgr_build_server_slots();
        // Each slot is asked as it connects. Once the slow host has the ask (its greeting and
        // the request), the slot must give up on it and the other host's job show.
        printmgr_poll_queue();
        bool failed = false;
        EXPECT_TRUE(wait_for([&] {
            printmgr_collect_replies();
            failed = here.got() >= 8 && !pm.slots[0].connected;
            return failed && pm.job_count == 1;
        }, 20000));
        EXPECT_TRUE(failed);
        ASSERT_EQ(pm.job_count, 1);
        EXPECT_EQ(pm.jobs[0].host_slot, 1);
        printmgr_close_all_slots();
    }
    net_set_timeouts(old_connect, old_reply);
}

TEST(QueueActions, DeleteCancelsTheJobAndDeletesItsPageImagesHere)
{
    // This machine's server is the job's host and its raster host: one connection of the
    // delete's own takes the cancel and the deletes of the two pages and the name they were
    // made after.
    auto del = [](const std::string &path) {
        std::string f = path;
        f.resize(512, '\0');
        return std::string("KVT\x07", 4) + f;
    };
    const std::string cancel = std::string("KVT\x06", 4) + std::string("000000000000042\0", 16);
    const std::string want = cancel + del("/spool/page#00.tif") + del("/spool/page#01.tif") + del("/spool/page.tif");
    FakeServer server(greeted({expect(cancel.size()), reply(std::string(1, '\1')), expect(516),
                               reply(std::string(1, '\1')), expect(516), reply(std::string(1, '\1')), expect(516),
                               reply(std::string(1, '\1'))}));
    use_port(server.port());
    Printers p({{CONN_FILE, ""}});
    pm.slot_count = 1;
    pm.slots[0].connected = 1;
    pm.slots[0].phase = SLOT_READY;
    PrintJobRecord &j = pm.jobs[0];
    job_record_clear(&j);
    copy_text(j.key, sizeof j.key, "000000000000042");
    copy_text(j.image_path, sizeof j.image_path, "/spool/page.tif");
    copy_text(j.raster_host, sizeof j.raster_host, "127.0.0.1");
    j.delete_images = 1;
    j.page_count = 2;
    pm.job_count = 1;
    copy_text(pm.selected, sizeof pm.selected, j.key);
    pm.selected_slot = 0;
    EXPECT_EQ(printmgr_delete_job(), 0);
    EXPECT_EQ(pm.selected[0], 0);
    EXPECT_TRUE(printmgr_job_busy(0, "000000000000042"));
    bool ended = false;
    for (int k = 0; k < 2000 && !ended; k++) {
        ended = printmgr_finish_requests();
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(printmgr_requests_running());
    EXPECT_EQ(server.received().substr(4), want);
}

// A job list asked before a Hold and answered after it, as it was when asked: the queue shown
// once the replies are in is one asked after the Hold ended.
TEST(QueueActions, TheQueueAfterAnActionIsOneAskedAfterIt)
{
    const int port = test_free_port();
    use_port(port);
    TestHost host("127.0.0.1", port);
    PrintJobRecord queued = make_job("P0", "/nowhere/x.tif");
    copy_text(queued.key, sizeof queued.key, "100000000000001");
    copy_text(queued.job_name, sizeof queued.job_name, "studio:one.tif");
    host.add_job(queued);
    Printers p({{CONN_FILE, ""}});
    printmgr_build_server_slots();
    ASSERT_TRUE(connect_slot(0));
    auto settled = [] {
        return wait_for(
            [] {
                printmgr_collect_replies();
                return !printmgr_replies_pending();
            },
            20000);
    };
    ASSERT_TRUE(settled());
    ASSERT_EQ(printmgr_jobs_from_slots(), 1);

    host.lists(TestHost::HOLD);
    printmgr_poll_queue();
    ASSERT_TRUE(wait_for([&] { return host.lists_stuck() == 1; }, 20000));
    copy_text(pm.selected, sizeof pm.selected, queued.key);
    pm.selected_slot = 0;
    ASSERT_EQ(printmgr_toggle_hold(), 0);
    ASSERT_TRUE(wait_for([] { return printmgr_finish_requests(); }, 20000));
    ASSERT_EQ(int(host.jobs()[0].state), JOB_HELD);
    printmgr_poll_queue(); // as the window does when a request ended
    host.release();
    ASSERT_TRUE(settled());
    ASSERT_EQ(printmgr_jobs_from_slots(), 1);
    EXPECT_EQ(int(pm.jobs[0].state), JOB_HELD);
}

// A job the host lets go has its page images deleted on this machine's server, also when the
// host ended the connection before its reply (asked again, it no longer has the job). (One the
// host answers no to and keeps is told, its images staying: the requests test, which has a
// display.)
TEST(QueueActions, ADeleteTheHostCarriedOutDeletesThePages)
{
    for (bool reply_lost : {false, true}) {
        SCOPED_TRACE(reply_lost ? "the reply lost" : "answered");
        const int port = test_free_port();
        use_port(port);
        TestHost host("127.0.0.1", port);
        PrintJobRecord job = make_job("P0", "/tmp/Mirelon/.AB12.prntemp");
        copy_text(job.key, sizeof job.key, "100000000000007");
        copy_text(job.raster_host, sizeof job.raster_host, "127.0.0.1");
        job.delete_images = 1;
        host.add_job(job);
        if (reply_lost)
            host.lose_cancel_reply();
        Printers p({{CONN_FILE, ""}});
        printmgr_build_server_slots();
        ASSERT_TRUE(connect_slot(0));
        ASSERT_TRUE(settled());
        ASSERT_EQ(printmgr_jobs_from_slots(), 1);
        copy_text(pm.selected, sizeof pm.selected, job.key);
        pm.selected_slot = 0;
        ASSERT_EQ(printmgr_delete_job(), 0);
        ASSERT_TRUE(wait_for([] { return printmgr_finish_requests(); }, 20000));
        const std::vector<std::string> log = host.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "cancel 100000000000007");
        EXPECT_EQ(std::count(log.begin(), log.end(), "delete /tmp/Mirelon/.AB12.prntemp"), 1);
        EXPECT_TRUE(host.jobs().empty());
    }
}
