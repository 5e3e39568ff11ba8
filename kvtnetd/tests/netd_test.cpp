// kvtnetd served in this process on a loopback port, driven with the protocol's client calls
// and with raw sockets; a fake printing system stands in for the system print queues.
#include "kvtnetd/netd.h"
#include "netd_fixture.h"
#include "libs/base/tests/slow_sleeps.h"
#include "platform/spooler/spooler_fake.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The time stamps every spool file shows the job list while a test holds them (ns; 0: the
// file's own).
std::atomic<int64_t> held_stamp{0};
void hold_stamps(struct stat *st)
{
    if (const int64_t ns = held_stamp.load())
        st->st_mtim = st->st_ctim = timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

class Netd : public ::testing::Test {
protected:
    ScratchHome home;
    SpoolerFake fake;
    const SpoolerDriver *saved = nullptr;
    time_t (*const key_clock)() = netd_key_clock;
    std::thread server;
    int port = 0;

    // Starts the server with these settings on a free loopback port.
    void start(NetdSettings s = NetdSettings())
    {
        s.port = -1;
        s.listen = {"127.0.0.1"};
        if (s.daemon_path.empty())
            s.daemon_path = STUB_PRINTD;
        ASSERT_TRUE(netd_init(s));
        ASSERT_EQ(netd_listen_open(), 1);
        port = netd_bound_port();
        server = std::thread([] { netd_listen(); });
    }
    void SetUp() override { saved = spooler_fake_install(&fake); }
    void TearDown() override
    {
        if (server.joinable()) {
            netd_stop(5000);
            server.join();
        }
        // Daemons started by uploads write into the scratch home; it goes only after them.
        EXPECT_TRUE(wait_for([] { return netd.daemons.load() == 0; }));
        spooler_set_driver(saved);
        netd_key_clock = key_clock;
        netd_spool_stat_hook = nullptr;
        held_stamp = 0;
    }

    int client()
    {
        int s = printsrv_connect_port("127.0.0.1", port);
        EXPECT_GE(s, 0);
        return s;
    }
    // A raw connection greeted in the given order; the greeting's answer byte checked.
    int greeted(bool big)
    {
        int s = raw_connect(port);
        send_str(s, u32_order(PRINTSRV_HELLO, big));
        EXPECT_EQ(recv_n(s, 1), std::string(1, '\1'));
        return s;
    }
    std::string spool(const std::string &key) const { return home.data() + "/spool/" + key + ".spl"; }
};

// Sends command 3 with the given key field and record; the reply byte or -1.
int put_raw(int s, const std::string &key16, const std::string &data, uint32_t len)
{
    if (!send_str(s, header(3) + key16 + u32_order(len, false) + data))
        return -1;
    std::string r = recv_n(s, 1);
    return r.size() == 1 ? uint8_t(r[0]) : -1;
}

// A new key from command 5 on a greeted raw connection.
std::string issued_key(int s)
{
    send_str(s, header(5));
    std::string k = recv_n(s, 16);
    return k.substr(0, strnlen(k.data(), k.size()));
}

const char *const bad_names[] = {"../x", "a/b", "a\\b", "c:x", ".", "..", ""};

} // namespace

TEST_F(Netd, GreetingOrderDecidesConvertedValues)
{
    start();
    write_file(spool("100000000000001"), job_bytes("P"));
    std::string folder = home.data() + "/gamut/K";
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/prof.gamut", std::string(20000, 'g'), 1700000000);
    write_file(folder + "/prof.cfg", std::string(72, 'c'), 1700000000);
    write_printer_list(home.data() + "/PrinterList", {{"P", 'N', "lpr"}});
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        int s = greeted(big);
        // The upload's length comes in the client's order too.
        std::string key = issued_key(s);
        send_str(s, header(3) + field(key, 16) + u32_order(1248, big) + job_bytes("P"));
        EXPECT_EQ(recv_n(s, 1), std::string(1, '\1'));

        send_str(s, header(1));
        EXPECT_EQ(recv_n(s, 4), u32_order(big ? 3 * 1248 : 2 * 1248, big));
        EXPECT_EQ(recv_n(s, big ? 3 * 1248 : 2 * 1248).size(), big ? 3 * 1248u : 2 * 1248u);

        send_str(s, header(4) + field("K", 100) + field("prof", 40));
        EXPECT_EQ(recv_n(s, 8), u32_order(1700000000, big) + u32_order(20000, big));
        EXPECT_EQ(recv_n(s, 20000), std::string(20000, 'g'));

        send_str(s, header(11) + field("K", 80));
        EXPECT_EQ(recv_n(s, 4), u32_order(1, big));
        std::string e = recv_n(s, 48);
        ASSERT_EQ(e.size(), 48u);
        EXPECT_EQ(e.substr(0, 5), std::string("prof\0", 5));
        EXPECT_EQ(e.substr(40, 4), u32_order(72, big)); // every field in the client's order
        EXPECT_EQ(e.substr(44, 4), u32_order(1700000000, big));

        send_str(s, header(5));
        EXPECT_TRUE(printsrv_key_valid(recv_n(s, 16).c_str()));
        close(s);
    }
}

TEST_F(Netd, HeadersEndOrSkip)
{
    start();
    // Unknown codes are skipped, and the session goes on.
    int s = greeted(false);
    std::string unknown;
    for (int code = 12; code < 256; code++)
        if (code != 23)
            unknown += header(code);
    send_str(s, unknown + header(5));
    EXPECT_EQ(recv_n(s, 16).size(), 16u);
    // Code 0 ends the session without a reply.
    send_str(s, header(0));
    EXPECT_TRUE(closed_by_peer(s));
    close(s);

    // A wrong tag ends it whatever the code.
    s = greeted(false);
    send_str(s, "KVX\x05");
    EXPECT_TRUE(closed_by_peer(s));
    close(s);

    // Command 9 reads its two fields and ends the session.
    s = greeted(false);
    send_str(s, header(9) + std::string(160, 'x'));
    EXPECT_TRUE(closed_by_peer(s));
    close(s);
}

TEST_F(Netd, ListensOnAtMostFiveAddressesAndSurvivesSignals)
{
    NetdSettings s;
    s.port = -1;
    s.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    s.daemon_path = STUB_PRINTD;
    ASSERT_TRUE(netd_init(s));
    EXPECT_EQ(netd_listen_open(), 5); // the repeated address is bound once
    port = netd_bound_port();
    server = std::thread([] { netd_listen(); });
    // A signal that interrupts the wait does not end the server.
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, &old);
    pthread_kill(server.native_handle(), SIGUSR1);
    int c = client();
    char key[16];
    EXPECT_EQ(printsrv_new_job_id(c, key), 1);
    net_close(c);
    int fifth = printsrv_connect_port("127.0.0.5", port);
    EXPECT_GE(fifth, 0);
    net_close(fifth);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(NetdAllow, ParseAndMatch)
{
    struct Case { const char *entry; const char *addr; bool allowed; };
    const Case cases[] = {
        {"10.1.0.0/16", "10.1.200.3", true},
        {"10.1.0.0/16", "10.2.0.1", false},
        {"192.168.7.9", "192.168.7.9", true},
        {"192.168.7.9", "192.168.7.8", false},
        {"all", "8.8.8.8", true},
        {"@LOCAL", "127.0.0.1", true},
        {"@LOCAL", "::1", true},
        {"fd00::/8", "fd12::5", true},
        {"10.1.0.0/16", "::ffff:10.1.0.7", true}, // a mapped IPv4 peer counts as IPv4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.addr);
        NetdAllow a;
        ASSERT_TRUE(netd_allow_parse(c.entry, &a));
        sockaddr_storage ss{};
        if (strchr(c.addr, ':')) {
            auto *a6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            a6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, c.addr, &a6->sin6_addr);
        } else {
            auto *a4 = reinterpret_cast<sockaddr_in *>(&ss);
            a4->sin_family = AF_INET;
            inet_pton(AF_INET, c.addr, &a4->sin_addr);
        }
        EXPECT_EQ(netd_allowed({a}, &ss), c.allowed);
    }
    NetdAllow a;
    for (const char *bad : {"10.0.0.0/33", "host.example", "10.0.0.0/", "", "/8"})
        EXPECT_FALSE(netd_allow_parse(bad, &a)) << bad;
}

TEST(NetdSettingsFile, ParseAndRefuse)
{
    NetdSettings s;
    std::string err;
    ASSERT_TRUE(netd_settings_parse("# print room\nPort 6000\nListen 127.0.0.1\nListen ::1\n"
                                    "Allow 10.0.0.0/8  # office\nMaxClients 8\nRequestTimeout 250ms\n"
                                    "IdleTimeout 60\nProofProgram /opt/proof/run\nSpooler none\n",
                                    &s, &err))
        << err;
    EXPECT_EQ(s.port, 6000);
    EXPECT_EQ(s.listen.size(), 2u);
    EXPECT_EQ(s.allow.size(), 1u);
    EXPECT_EQ(s.max_clients, 8);
    EXPECT_EQ(s.request_timeout_ms, 250);
    EXPECT_EQ(s.idle_timeout_ms, 60000);
    EXPECT_EQ(s.proof_program, "/opt/proof/run");
    EXPECT_FALSE(s.use_cups);
    for (const char *bad : {"Port 70000", "Allow nowhere", "MaxClients 0", "ProofProgram tintora", "Colour red",
                            "Port", "IdleTimeout 5min"}) {
        EXPECT_FALSE(netd_settings_parse(bad, &s, &err)) << bad;
        EXPECT_NE(err.find("line 1"), std::string::npos);
    }

    // A file others may change is not trusted; one others may read is made private.
    ScratchHome home;
    mkdir((home.path + "/data").c_str(), 0755);
    mkdir(home.data().c_str(), 0755);
    std::string path = netd_settings_path();
    write_file(path, "Port 6001\n");
    chmod(path.c_str(), 0666);
    EXPECT_FALSE(netd_settings_load(&s, &err));
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(netd_settings_load(&s, &err)) << err;
    EXPECT_EQ(s.port, 6001);
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Netd, PeersOutsideTheAllowListAreRefused)
{
    NetdSettings s;
    NetdAllow a;
    netd_allow_parse("10.250.0.0/16", &a);
    s.allow = {a};
    start(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(printsrv_connect_port("127.0.0.1", port), -5);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused client 127.0.0.1"), std::string::npos);
}

// Whether the server has closed the connection: sends `step` every period until it has,
// for at most `limit_ms`; the milliseconds it took, or -1.
long ms_until_closed(int s, const std::string &step, int period_ms, int limit_ms)
{
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        char b[64];
        ssize_t r = recv(s, b, sizeof b, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return ms;
        if (ms > limit_ms)
            return -1;
        if (!step.empty())
            send(s, step.data(), step.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
}

// A connection from another loopback address, so the allow-list can tell it apart.
int connect_from(const char *source, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST_F(Netd, TricklingPeersMeetTheRequestDeadline)
{
    NetdSettings s;
    // Time-outs long beside what a busy machine adds to a wake-up; the peers send more often.
    s.request_timeout_ms = 1000;
    s.idle_timeout_ms = 1000;
    start(s);
    struct Case { const char *what; bool greet; std::string first, step; int period; };
    const Case cases[] = {
        // Three bytes within the deadline: the greeting never completes.
        {"a greeting byte by byte", false, "", std::string(1, '\4'), 400},
        {"a delete request byte by byte", true, header(7), "a", 100},
        {"an upload byte by byte", true, header(3) + field("100000000000001", 16) + u32_order(1248, false), "z", 100},
        // Codes the server ignores are no activity: the idle time runs on.
        {"unknown codes", true, "", header(17), 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int p = c.greet ? greeted(false) : raw_connect(port);
        send_str(p, c.first);
        long ms = ms_until_closed(p, c.step, c.period, 8000);
        EXPECT_GE(ms, 500);
        EXPECT_GE(ms, 0) << "still open after 8 s";
        EXPECT_LT(ms, 4000);
        close(p);
    }
}

TEST_F(Netd, RefusedAndIdlePeersDoNotLockOutAClient)
{
    NetdSettings s;
    NetdAllow a;
    ASSERT_TRUE(netd_allow_parse("127.0.0.1", &a));
    s.allow = {a};
    s.max_clients = 3;
    start(s);
    testing::internal::CaptureStderr();
    // Refused peers are answered 0 and closed before they even greet; they take no slot.
    std::vector<int> refused;
    for (int i = 0; i < 10; i++) {
        int r = connect_from("127.0.0.2", port);
        ASSERT_GE(r, 0);
        refused.push_back(r);
    }
    for (int r : refused) {
        EXPECT_EQ(recv_n(r, 2), std::string(1, '\0'));
        close(r);
    }
    testing::internal::GetCapturedStderr();
    // A request in progress keeps its slot; of the idle connections the oldest makes room.
    int busy = greeted(false);
    send_str(busy, "KV");
    std::vector<int> idle;
    for (int i = 0; i < 6; i++) {
        idle.push_back(greeted(false));
        int ok = client();
        char key[16];
        EXPECT_EQ(printsrv_new_job_id(ok, key), 1) << "served with " << i + 1 << " idle peers";
        net_close(ok);
        // Until its thread sees the close, the served client still holds a slot as a request
        // in progress; the next newcomer must find only the busy one and the idle ones.
        EXPECT_TRUE(wait_for([] { return netd.active.load() <= 2; }, 30000)) << i;
    }
    EXPECT_LE(netd.active.load(), 3);
    for (size_t i = 0; i + 1 < idle.size(); i++)
        EXPECT_TRUE(closed_by_peer(idle[i])) << i;
    send_str(busy, "T\x05");
    EXPECT_EQ(recv_n(busy, 16).size(), 16u) << "the busy connection was not cut";
    for (int i : idle)
        close(i);
    close(busy);
}

TEST_F(Netd, OneDaemonPerPrinterWhateverTheUploads)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"}, {"Remote", 'H', "host"}});
    std::string hold = home.path + "/printd-hold", starts = home.path + "/printd-starts";
    write_file(hold, "");
    int s = client();
    char key[16], remote[16];
    ASSERT_EQ(printsrv_new_job_id(s, key), 1);
    ASSERT_EQ(printsrv_new_job_id(s, remote), 1);
    std::string job = job_bytes("Plotter");
    ASSERT_EQ(printsrv_put_spool_file(s, key, reinterpret_cast<const uint8_t *>(job.data()), 1248), 1);
    ASSERT_TRUE(wait_for([&] { return read_all(starts) == "start Plotter\n"; }));
    // 300 holds and releases while the daemon runs: none starts a second one.
    for (int i = 0; i < 300; i++) {
        job[1] = char(i % 2 ? JOB_QUEUED : JOB_HELD);
        ASSERT_EQ(printsrv_put_spool_file(s, key, reinterpret_cast<const uint8_t *>(job.data()), 1248), 1);
    }
    // A printer of another host prints there: its job is refused and starts no daemon here.
    std::string other = job_bytes("Remote");
    ASSERT_EQ(printsrv_put_spool_file(s, remote, reinterpret_cast<const uint8_t *>(other.data()), 1248), 0);
    net_close(s);
    EXPECT_EQ(netd.daemons.load(), 1);
    EXPECT_EQ(read_all(starts), "start Plotter\n");
    // When it ends it is started once more for what came meanwhile, and then no more.
    unlink(hold.c_str());
    ASSERT_TRUE(wait_for([] { return netd.daemons.load() == 0; }));
    EXPECT_EQ(read_all(starts), "start Plotter\nstart Plotter\n");
    EXPECT_FALSE(exists(home.path + "/printd-overlap"));
}

TEST_F(Netd, JobListMapsSystemJobsAndAppendsSpoolFiles)
{
    fake.printers.resize(2);
    fake.printers[0].info.name = "Office";
    fake.printers[1].info.name = "Plotter";
    fake.printers[0].jobs = {
        {11, "a.pdf", "bob", "\\\\pc-bob", "", SPOOLER_JOB_ERROR | SPOOLER_JOB_PRINTING},
        {12, "b.pdf", "eve", "pc-eve", "Toner low", SPOOLER_JOB_PRINTING},
        {13, "c.pdf", "ann", "", "", SPOOLER_JOB_SPOOLING},
    };
    fake.printers[1].jobs = {
        {21, "d", "x", "h", "", SPOOLER_JOB_PAPEROUT},    {22, "e", "x", "h", "", SPOOLER_JOB_HELD},
        {23, "f", "x", "h", "", SPOOLER_JOB_PAUSED},      {24, "g", "x", "h", "", SPOOLER_JOB_DELETING},
        {25, "h", "x", "h", "", SPOOLER_JOB_PRINTING},    {26, "i", "x", "h", "", SPOOLER_JOB_PRINTED},
        {27, "j", "x", "h", "", 0},
    };
    start();
    write_file(spool("200000000000002"), job_bytes("P"));
    write_file(spool("100000000000001"), job_bytes("P"));
    write_file(spool("300000000000003"), std::string(1247, 'x')); // not a whole record

    int s = client();
    std::vector<uint8_t> buf(256 * 1248);
    long n = printsrv_get_job_list(s, buf.data(), buf.size());
    net_close(s);
    struct Want { int state; const char *text; const char *key; const char *machine; };
    const Want want[] = {
        {JOB_RETRY, "error", "*0-11", "PC-BOB"},
        {JOB_PRINTING, "Toner low", "*0-12", "PC-EVE"},
        {JOB_RETRY, "paper out", "*1-21", "H"},
        {JOB_SPOOLER_HELD, "job held", "*1-22", "H"},
        {JOB_SPOOLER_STOPPED, "stopped", "*1-23", "H"},
        {JOB_SPOOLER_CANCELLED, "cancelled", "*1-24", "H"},
        {JOB_SPOOLER_PRINTING, "printing", "*1-25", "H"},
        {JOB_SPOOLER_COMPLETED, "completed", "*1-26", "H"},
        {JOB_SPOOLER_OTHER, "unknown status", "*1-27", "H"},
    };
    const size_t nwant = sizeof want / sizeof want[0];
    ASSERT_EQ(n, long((nwant + 2) * 1248));
    for (size_t i = 0; i < nwant; i++) {
        SCOPED_TRACE(want[i].key);
        const uint8_t *r = buf.data() + i * 1248;
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], want[i].state);
        EXPECT_STREQ(reinterpret_cast<const char *>(r + 82), want[i].text);
        EXPECT_STREQ(reinterpret_cast<const char *>(r + 922), want[i].key);
        EXPECT_STREQ(reinterpret_cast<const char *>(r + 958), want[i].machine);
        EXPECT_STREQ(reinterpret_cast<const char *>(r + 162), i < 2 ? "Office" : "Plotter");
    }
    // The spool files follow in name order, their machine names upper-cased.
    PrintJobRecord a, b;
    job_record_read(buf.data() + nwant * 1248, 1248, &a);
    job_record_read(buf.data() + (nwant + 1) * 1248, 1248, &b);
    EXPECT_STREQ(a.user, "anna");
    EXPECT_STREQ(a.machine, "STUDIO");
    EXPECT_EQ(memcmp(buf.data() + nwant * 1248 + 1, job_bytes("P").data() + 1, 957), 0);
    EXPECT_STREQ(b.machine, "STUDIO");
}

TEST_F(Netd, JobListHoldsAtMost256Records)
{
    fake.printers.resize(1);
    fake.printers[0].info.name = "Office";
    for (int i = 0; i < 50; i++)
        fake.printers[0].jobs.push_back({i + 1, "doc", "u", "h", "", SPOOLER_JOB_PRINTING});
    start();
    // An empty host first.
    int s = client();
    std::vector<uint8_t> buf(300 * 1248);
    fake.printers[0].jobs_fail = true;
    EXPECT_EQ(printsrv_get_job_list(s, buf.data(), buf.size()), 0);
    net_close(s);
    fake.printers[0].jobs_fail = false;

    char key[16];
    for (int i = 0; i < 250; i++) {
        printsrv_key_make(key, 1000000000, uint32_t(i));
        write_file(spool(key), job_bytes("P"));
    }
    s = client();
    EXPECT_EQ(printsrv_get_job_list(s, buf.data(), buf.size()), 256 * 1248);
    // The suite's own jobs keep their places; six system jobs fill the rest.
    EXPECT_EQ(buf[5 * 1248 + 922], '*');
    EXPECT_EQ(buf[6 * 1248], 'I');
    net_close(s);
}

TEST_F(Netd, JobListSeesEveryChangeOfASpoolFile)
{
    netd_spool_stat_hook = hold_stamps;
    start();
    std::string a = spool("100000000000001"), b = spool("100000000000002");
    write_file(a, job_bytes("P"));
    write_file(b, job_bytes("Q"));
    int s = client();
    std::vector<uint8_t> buf(256 * 1248);
    auto states = [&] {
        long n = printsrv_get_job_list(s, buf.data(), buf.size());
        std::string out;
        for (long r = 0; r < n; r += 1248)
            out += char('0' + buf[size_t(r) + 1]);
        return out;
    };
    const int64_t now = int64_t(time(nullptr)) * 1000000000;
    // Stamps an hour old: the heads are kept.
    held_stamp = now - 3600'000'000'000;
    EXPECT_EQ(states(), "00");
    EXPECT_EQ(states(), "00");
    // A daemon's rewrites in place keep the size, and quick ones keep coarse stamps too:
    // stamps that stay put and are not yet past (the file has just changed). Each is seen.
    held_stamp = now + 3600'000'000'000;
    int fd = open(a.c_str(), O_WRONLY);
    for (uint8_t st : {5, 1, 6, 0, 3}) {
        ASSERT_EQ(pwrite(fd, &st, 1, 1), 1);
        EXPECT_EQ(states(), std::string(1, char('0' + st)) + "0");
    }
    close(fd);
    // Replaced by rename, with the same size and stamps as the head kept.
    held_stamp = now - 3600'000'000'000;
    EXPECT_EQ(states(), "30");
    EXPECT_EQ(states(), "30");
    write_file(b + ".new", job_bytes("Q", "127.0.0.1", "", JOB_HELD));
    ASSERT_EQ(rename((b + ".new").c_str(), b.c_str()), 0);
    EXPECT_EQ(states(), "35");
    unlink(a.c_str());
    EXPECT_EQ(states(), "5");
    net_close(s);
}

TEST_F(Netd, CancelSystemJobsOnlyAfterAListing)
{
    fake.printers.resize(1);
    fake.printers[0].info.name = "Office";
    fake.printers[0].jobs = {{12, "a", "u", "h", "", 0}, {13, "b", "u", "h", "", 0}};
    start();
    int s = client();
    EXPECT_EQ(printsrv_cancel_job(s, "*0-12"), 0); // this connection never listed jobs
    EXPECT_TRUE(fake.cancelled.empty());
    std::vector<uint8_t> buf(256 * 1248);
    ASSERT_EQ(printsrv_get_job_list(s, buf.data(), buf.size()), 2 * 1248);
    for (const char *bad : {"*-1-5", "*999-1", "*0-abc", "*0", "*0-12x", "*0--12"})
        EXPECT_EQ(printsrv_cancel_job(s, bad), 0) << bad;
    EXPECT_TRUE(fake.cancelled.empty());
    EXPECT_EQ(printsrv_cancel_job(s, "*0-12"), 0);
    net_close(s);
    std::lock_guard<std::mutex> g(fake.lock);
    EXPECT_EQ(fake.cancelled, std::vector<std::string>{"Office:12"});
}

// A client's delete of a system job, each on a connection of its own as VarontePrint makes them:
// the job is found in a list on that connection by its printer and id, as its index there is not
// the older list's (a printer was added in front since), and cancelled; a job the spooler keeps
// stays, told as kept; a job gone since is gone without a cancel.
TEST_F(Netd, AClientCancelsASystemJobOnAConnectionOfItsOwnByItsPrinterAndId)
{
    fake.printers.resize(2);
    fake.printers[0].info.name = "Office";
    fake.printers[0].jobs = {{12, "a", "u", "h", "", SPOOLER_JOB_HELD}, {13, "b", "u", "h", "", 0}};
    fake.printers[1].info.name = "Studio";
    fake.printers[1].keeps_jobs = true;
    fake.printers[1].jobs = {{20, "c", "u", "h", "", SPOOLER_JOB_PRINTING}};
    start();
    int s = client();
    std::vector<uint8_t> buf(256 * 1248);
    ASSERT_EQ(printsrv_get_job_list(s, buf.data(), buf.size()), 3 * 1248);
    net_close(s);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 922), "*0-12");
    {
        // A printer with a job of the same id comes first in the spooler's order.
        std::lock_guard<std::mutex> g(fake.lock);
        SpoolerFakePrinter annex;
        annex.info.name = "Annex";
        annex.jobs = {{12, "d", "u", "h", "", 0}};
        fake.printers.insert(fake.printers.begin(), annex);
    }
    struct Case {
        const char *what, *key, *printer;
        int gone;
    };
    const Case cases[] = {
        {"a job whose printer moved in the table", "*0-12", "Office", 1},
        {"a job the spooler keeps", "*1-20", "Studio", 0},
        {"a job gone since", "*0-14", "Office", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s = client();
        EXPECT_EQ(printsrv_cancel_job_gone(s, c.key, c.printer), c.gone);
        net_close(s);
    }
    std::lock_guard<std::mutex> g(fake.lock);
    EXPECT_EQ(fake.cancelled, std::vector<std::string>{"Office:12"});
    EXPECT_EQ(fake.printers[0].jobs.size(), 1u);
    EXPECT_EQ(fake.printers[2].jobs.size(), 1u);
}

// A cancel deletes the spool file. One that removed a job starts its printer's daemon, as an
// upload does: the job was held or failed, which stops the printer's queue, so the job behind
// it would wait for the next upload. A cancel that removed nothing, or a job of a printer of
// another host, starts none.
TEST_F(Netd, CancelDeletesSpoolFilesAndLetsThePrintersQueueGoOn)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"}, {"Remote", 'H', "host"}});
    const std::string starts = home.path + "/printd-starts";
    struct Case {
        const char *what, *key, *printer; // printer: the spool file's, none when there is no file
        int reply;
        const char *started;
    };
    const Case cases[] = {
        {"a held job of this host's printer", "100000000000001", "Plotter", 1, "start Plotter\n"},
        {"the same key again: nothing removed", "100000000000001", nullptr, 0, ""},
        {"a job of another host's printer", "100000000000002", "Remote", 1, ""},
    };
    int s = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(starts.c_str());
        if (c.printer) {
            std::string job = job_bytes(c.printer);
            job[1] = char(JOB_HELD);
            write_file(spool(c.key), job);
        }
        EXPECT_EQ(printsrv_cancel_job(s, c.key), c.reply);
        EXPECT_FALSE(exists(spool(c.key)));
        // A daemon started ends at once (no hold file): the count is back to 0 after it.
        ASSERT_TRUE(wait_for([] { return netd.daemons.load() == 0; }));
        EXPECT_EQ(read_all(starts), c.started);
    }
    net_close(s);
}

TEST_F(Netd, NamesThatAreNotPlainAreAnsweredAsMissing)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"P", 0, ""}});
    // Files one folder up that a traversal would reach.
    write_file(home.data() + "/x.spl", job_bytes("P"));
    write_file(home.data() + "/x.gamut", "g");
    int s = greeted(false);
    std::vector<std::string> names(std::begin(bad_names), std::end(bad_names));
    names.push_back(std::string(16, '7')); // no NUL inside the field
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(put_raw(s, field(n, 16), job_bytes("P"), 1248), 0);
        send_str(s, header(4) + field(n == std::string(16, '7') ? std::string(100, 'k') : n, 100) + field("x", 40));
        EXPECT_EQ(recv_n(s, 8), std::string(8, '\0'));
        send_str(s, header(4) + field("..", 100) + field(n, 40));
        EXPECT_EQ(recv_n(s, 8), std::string(8, '\0'));
        send_str(s, header(6) + field(n, 16));
        EXPECT_EQ(recv_n(s, 1), std::string(1, '\0'));
        send_str(s, header(11) + field(n == std::string(16, '7') ? std::string(80, 'k') : n, 80));
        EXPECT_EQ(recv_n(s, 4), std::string(4, '\0'));
    }
    close(s);
    EXPECT_TRUE(exists(home.data() + "/x.spl"));
    EXPECT_EQ(sys_list_dir((home.data() + "/spool").c_str(), "*", SYS_LIST_DOTNAMES, 0).size(), 0u);
}

TEST_F(Netd, UploadStoresOnlyWellFormedNewJobs)
{
    std::string out_dir = home.path + "/out";
    mkdir(out_dir.c_str(), 0755);
    // A folder typed with accented letters: the record holds its text, the disk its UTF-8 name.
    const std::string accented = home.path + "/D\xC3\xA9signs-\xC3\xA9\xC3\xA0\xC3\xBC";
    mkdir(accented.c_str(), 0755);
    // A record of a version that gave the disk the text's bytes as they were: its folder is
    // named by those bytes.
    const std::string kept = home.path + "/Ancien-\xE9t\xE9";
    mkdir(kept.c_str(), 0755);
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"},
                                                      {"Remote", 'H', "127.0.0.1"},
                                                      {"ToFile", 'F', out_dir},
                                                      {"Accented", 'F', home.path + "/D\xE9signs-\xE9\xE0\xFC"},
                                                      {"Kept", 'F', kept}});
    std::string unterminated = job_bytes("Plotter");
    memset(unterminated.data() + 958, 'A', 64);
    struct Case { const char *what; const char *key; std::string rec; int reply; };
    // A null key: one the server hands out for the case.
    const Case cases[] = {
        {"a new job", nullptr, job_bytes("Plotter"), 1},
        {"a held new job", nullptr, job_bytes("Plotter", "127.0.0.1", "", JOB_HELD), 1},
        {"a file printer's output in its folder", nullptr,
         job_bytes("ToFile", "127.0.0.1", (out_dir + "/page.tif").c_str()), 1},
        {"output in a folder typed with accented letters", nullptr,
         job_bytes("Accented", "127.0.0.1", (accented + "/page.tif").c_str()), 1},
        {"output in a folder an earlier version named by its bytes", nullptr,
         job_bytes("Kept", "127.0.0.1", (kept + "/page.tif").c_str()), 1},
        {"output outside the folder", nullptr, job_bytes("ToFile", "127.0.0.1", "/etc/cron.d/x"), 0},
        {"output with a parent step", nullptr, job_bytes("ToFile", "127.0.0.1", (out_dir + "/../x.tif").c_str()), 0},
        {"output for a printer that is no file", nullptr,
         job_bytes("Plotter", "127.0.0.1", (out_dir + "/page.tif").c_str()), 0},
        {"another raster host", nullptr, job_bytes("Plotter", "10.0.0.9"), 0},
        {"an unknown printer", nullptr, job_bytes("Ghost"), 0},
        {"a printer that prints on another host", nullptr, job_bytes("Remote"), 0},
        {"a printing state", nullptr, job_bytes("Plotter", "127.0.0.1", "", JOB_PRINTING), 0},
        {"an unterminated text", nullptr, unterminated, 0},
        {"a key not made by the server", "myjob", job_bytes("Plotter"), 0},
    };
    int s = greeted(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = c.key ? c.key : issued_key(s);
        ASSERT_EQ(key.size(), c.key ? key.size() : 15u);
        EXPECT_EQ(put_raw(s, field(key, 16), c.rec, 1248), c.reply);
        EXPECT_EQ(exists(spool(key)), c.reply == 1);
        if (c.reply) {
            EXPECT_EQ(read_all(spool(key)), c.rec);
        }
    }
    // Wrong lengths are refused; a short one is read past so the session stays in step.
    for (uint32_t len : {0u, 1247u, 1249u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(put_raw(s, field("100000000000011", 16), std::string(len, 'z'), len), 0);
    }
    EXPECT_FALSE(exists(spool("100000000000011")));
    send_str(s, header(5));
    EXPECT_EQ(recv_n(s, 16).size(), 16u);
    // One that cannot be read past ends the session.
    send_str(s, header(3) + field("100000000000012", 16) + u32_order(0xFFFFFFFF, false));
    EXPECT_EQ(recv_n(s, 1), std::string(1, '\0'));
    EXPECT_TRUE(closed_by_peer(s));
    close(s);
    // Every stored upload started its printer's daemon, one at a time; no temporary file
    // stayed behind.
    EXPECT_TRUE(wait_for([] { return netd.daemons.load() == 0; }));
    std::string starts = read_all(home.path + "/printd-starts");
    EXPECT_NE(starts.find("start Plotter\n"), std::string::npos) << starts;
    EXPECT_NE(starts.find("start ToFile\n"), std::string::npos) << starts;
    EXPECT_NE(starts.find("start Accented\n"), std::string::npos) << starts;
    EXPECT_NE(starts.find("start Kept\n"), std::string::npos) << starts;
    EXPECT_FALSE(exists(home.path + "/printd-overlap"));
    EXPECT_EQ(sys_list_dir((home.data() + "/spool").c_str(), "*", SYS_LIST_DOTNAMES, 0).size(), 5u);
}

TEST_F(Netd, HoldAndReleaseChangeOnlyTheState)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"}});
    int s = client();
    char key[16];
    ASSERT_EQ(printsrv_new_job_id(s, key), 1);
    std::string original = job_bytes("Plotter");
    ASSERT_EQ(printsrv_put_spool_file(s, key, reinterpret_cast<const uint8_t *>(original.data()), 1248), 1);
    std::vector<uint8_t> list(256 * 1248);
    ASSERT_EQ(printsrv_get_job_list(s, list.data(), list.size()), 1248);
    net_close(s);

    // The record as a client holds it: upper-cased machine, its host slot, and the new state.
    struct Step { uint8_t state; int reply; uint8_t stored; };
    const Step steps[] = {{JOB_HELD, 1, JOB_HELD}, {JOB_QUEUED, 1, JOB_QUEUED}, {JOB_ERROR, 0, JOB_QUEUED}};
    for (const Step &st : steps) {
        SCOPED_TRACE(int(st.state));
        std::vector<uint8_t> rec(list.begin(), list.begin() + 1248);
        rec[1] = st.state;
        rec[1246] = 3;
        memset(rec.data() + 938, 0, 20); // not even the raster host matters
        s = client();
        EXPECT_EQ(printsrv_put_spool_file(s, key, rec.data(), 1248), st.reply);
        net_close(s);
        std::string want = original;
        want[1] = char(st.stored);
        EXPECT_EQ(read_all(spool(key)), want);
    }
}

// A new job is stored only under a key handed out and not stored yet: the record of a job that
// went, sent again as a hold or a release, makes no spool file.
TEST_F(Netd, NewJobsOnlyUnderKeysHandedOutAndNotYetStored)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"}});
    const std::string job = job_bytes("Plotter");
    auto put = [&](int s, const char *key, uint8_t state) {
        std::string rec = job;
        rec[1] = char(state);
        return printsrv_put_spool_file(s, key, reinterpret_cast<const uint8_t *>(rec.data()), 1248);
    };
    enum Gone { PRINTED, CANCELLED, CANCELLED_UNSTORED, INVENTED, HANDED_OUT_LONG_AGO };
    struct Case { const char *what; Gone gone; };
    const Case cases[] = {
        {"removed by the print daemon", PRINTED},
        {"cancelled", CANCELLED},
        {"cancelled before its upload", CANCELLED_UNSTORED},
        {"a key never handed out", INVENTED},
        {"a key its address was handed NETD_PEER_KEYS keys ago", HANDED_OUT_LONG_AGO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int s = client();
        char key[16];
        ASSERT_EQ(printsrv_new_job_id(s, key), 1);
        if (c.gone == INVENTED)
            printsrv_key_make(key, 1000000000, 4242);
        if (c.gone == PRINTED || c.gone == CANCELLED) {
            // Stored once, from another connection as well; held and released in place.
            int other = client();
            ASSERT_EQ(put(other, key, JOB_QUEUED), 1);
            net_close(other);
            EXPECT_EQ(read_all(spool(key)), job);
            for (uint8_t st : {JOB_HELD, JOB_QUEUED, JOB_HELD}) {
                EXPECT_EQ(put(s, key, st), 1);
                EXPECT_EQ(uint8_t(read_all(spool(key))[1]), st);
            }
        }
        if (c.gone == PRINTED)
            ASSERT_EQ(unlink(spool(key).c_str()), 0);
        else if (c.gone == CANCELLED)
            EXPECT_EQ(printsrv_cancel_job(s, key), 1);
        else if (c.gone == CANCELLED_UNSTORED)
            EXPECT_EQ(printsrv_cancel_job(s, key), 0);
        else if (c.gone == HANDED_OUT_LONG_AGO)
            for (int i = 0; i < NETD_PEER_KEYS; i++) {
                char later[16];
                ASSERT_EQ(printsrv_new_job_id(s, later), 1);
            }
        for (uint8_t st : {JOB_HELD, JOB_QUEUED}) {
            EXPECT_EQ(put(s, key, st), 0) << "state " << int(st);
            EXPECT_FALSE(exists(spool(key)));
        }
        net_close(s);
    }
    // Nothing was made, not even a temporary file.
    EXPECT_EQ(sys_list_dir((home.data() + "/spool").c_str(), "*", SYS_LIST_DOTNAMES, 0).size(), 0u);
}

// A key belongs to the address it was handed to: another address can neither store nor cancel
// it, nor push it out by asking for thousands of keys, nor can many addresses coming and going;
// its own address may upload it on another connection.
TEST_F(Netd, AKeyStaysWithTheAddressItWasHandedTo)
{
    start();
    write_printer_list(home.data() + "/PrinterList", {{"Plotter", 'N', "lpr1"}});
    auto greet = [&](const std::string &source) {
        int s = connect_from(source.c_str(), port);
        EXPECT_GE(s, 0) << source;
        send_str(s, u32_order(PRINTSRV_HELLO, false));
        EXPECT_EQ(recv_n(s, 1), std::string(1, '\1')) << source;
        return s;
    };
    int a = greet("127.0.0.2");
    const std::string key = issued_key(a);
    ASSERT_TRUE(printsrv_key_valid(key.c_str()));
    close(a);

    int b = greet("127.0.0.1");
    EXPECT_EQ(put_raw(b, field(key, 16), job_bytes("Plotter", "127.0.0.1"), 1248), 0);
    EXPECT_FALSE(exists(spool(key)));
    send_str(b, header(6) + field(key, 16));
    EXPECT_EQ(recv_n(b, 1), std::string(1, '\0'));
    for (int i = 0; i < 5000; i++)
        ASSERT_TRUE(printsrv_key_valid(issued_key(b).c_str()));
    close(b);
    // More addresses than the table has room for, each using its key up.
    for (int i = 0; i < NETD_KEY_PEERS + 20; i++) {
        SCOPED_TRACE(i);
        int c = greet("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
        std::string k = issued_key(c);
        send_str(c, header(6) + field(k, 16));
        ASSERT_EQ(recv_n(c, 1), std::string(1, '\0'));
        close(c);
    }

    a = greet("127.0.0.2");
    const std::string job = job_bytes("Plotter", "127.0.0.2");
    EXPECT_EQ(put_raw(a, field(key, 16), job, 1248), 1);
    EXPECT_EQ(read_all(spool(key)), job);
    close(a);
}

// A key from the command layer started afresh over the scratch home, in a process of its own.
std::string key_of_a_new_run()
{
    char key[16] = "";
    int p[2];
    if (pipe(p) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        char mine[16] = "";
        if (netd_init(NetdSettings()))
            netd_new_key(mine);
        _exit(write(p[1], mine, sizeof mine) == ssize_t(sizeof mine) ? 0 : 1);
    }
    close(p[1]);
    if (pid > 0) {
        if (read(p[0], key, sizeof key) != ssize_t(sizeof key))
            key[0] = 0;
        waitpid(pid, nullptr, 0);
    }
    close(p[0]);
    return std::string(key, strnlen(key, sizeof key));
}

// The key maker's clock, held where the test puts it.
time_t held_second;
time_t held_clock() { return held_second; }

// Runs one after the other, each restarted within the second of the run before it or after
// the clock was set back, each hand out a key above the last one's.
TEST_F(Netd, KeysDoNotRepeatAfterARestart)
{
    const time_t now = time(nullptr);
    struct Run { const char *what; time_t second; };
    const Run runs[] = {
        {"the first run", now},
        {"a restart within the same second", now},
        {"another one", now},
        {"a restart after the clock was set back", now - 1},
    };
    netd_key_clock = held_clock;
    std::string last;
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        held_second = r.second;
        const std::string key = key_of_a_new_run();
        ASSERT_TRUE(printsrv_key_valid(key.c_str())) << key;
        EXPECT_GT(key, last);
        last = key;
    }
}

// A start takes up where earlier runs left off: above the key mark of the data folder and every
// spool file's key, wherever the clock stands; a second whose counter runs out goes on in the
// next second's numbers. Each key handed out is below the mark it leaves.
TEST_F(Netd, KeysBeginAboveTheMarkAndTheSpoolFiles)
{
    held_second = time(nullptr);
    netd_key_clock = held_clock;
    const uint64_t now = uint64_t(held_second) * 100000;
    struct Case { const char *what; std::string mark; uint64_t spool_key; uint64_t first; };
    const Case cases[] = {
        {"a mark ahead of the clock, at its second's end", std::to_string(now + 5099998) + "\n", 0, now + 5099998},
        {"a spool file above the mark", std::to_string(now + 5000000) + "\n", now + 10000042, now + 10000043},
        {"a mark behind the clock", std::to_string(now - 10000000) + "\n", 0, now},
        {"a mark that is no number", "junk", 0, now},
        {"no mark", "", 0, now},
    };
    const std::string mark = home.data() + "/JobKeyMark";
    ASSERT_TRUE(netd_init(NetdSettings()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(mark.c_str());
        if (!c.mark.empty())
            write_file(mark, c.mark);
        std::string spool_file;
        if (c.spool_key) {
            char k[16];
            printsrv_key_make(k, int64_t(c.spool_key / 100000), uint32_t(c.spool_key % 100000));
            spool_file = spool(k);
            write_file(spool_file, job_bytes("Plotter"));
        }
        ASSERT_TRUE(netd_init(NetdSettings()));
        for (int i = 0; i < 3; i++) {
            char k[16];
            ASSERT_TRUE(netd_new_key(k));
            ASSERT_TRUE(printsrv_key_valid(k)) << k;
            EXPECT_EQ(std::stoull(k), c.first + uint64_t(i)) << k;
            EXPECT_GT(std::stoull(read_all(mark)), std::stoull(k));
        }
        if (!spool_file.empty())
            unlink(spool_file.c_str());
    }
}

TEST_F(Netd, GamutFileComesInChunks)
{
    start();
    std::string folder = home.data() + "/gamut/Plotter,HP-RTL-";
    mkdir(folder.c_str(), 0755);
    std::string body;
    for (int i = 0; i < 20000; i++)
        body += char('a' + i % 26);
    write_file(folder + "/Satin.gamut", body, 1600000000);
    int s = greeted(false);
    send_str(s, header(4) + field("Plotter,HP-RTL-", 100) + field("Satin", 40));
    EXPECT_EQ(recv_n(s, 8), u32_order(1600000000, false) + u32_order(20000, false));
    EXPECT_EQ(recv_n(s, 20000), body);
    send_str(s, header(4) + field("Plotter,HP-RTL-", 100) + field("Missing", 40));
    EXPECT_EQ(recv_n(s, 8), std::string(8, '\0'));
    close(s);

    // Through the client, into a local file.
    s = client();
    std::string local = home.path + "/local.gamut";
    EXPECT_EQ(printsrv_get_gamut(s, "Plotter,HP-RTL-", "Satin", local.c_str()), 0);
    EXPECT_EQ(read_all(local), body);
    net_close(s);
}

TEST_F(Netd, JobKeysAreUnique)
{
    start();
    int s = client();
    char a[16], b[16];
    ASSERT_EQ(printsrv_new_job_id(s, a), 1);
    ASSERT_EQ(printsrv_new_job_id(s, b), 1);
    EXPECT_STRNE(a, b);
    net_close(s);

    // A key whose spool file exists is never handed out (the clock held, so that the key
    // after the last one is the next asked for).
    held_second = time(nullptr);
    netd_key_clock = held_clock;
    char last[16], taken[16], fresh[16];
    ASSERT_TRUE(netd_new_key(last));
    const uint64_t next = std::stoull(last) + 1;
    printsrv_key_make(taken, int64_t(next / 100000), uint32_t(next % 100000));
    write_file(spool(taken), "x");
    ASSERT_TRUE(netd_new_key(fresh));
    EXPECT_STRNE(fresh, taken);
    EXPECT_GT(std::string(fresh), std::string(last));

    // 32 clients at once, each on its own connection.
    std::mutex m;
    std::set<std::string> keys;
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; t++) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            int c = printsrv_connect_port("127.0.0.1", port);
            for (int i = 0; i < 250; i++) {
                char k[16] = "";
                printsrv_new_job_id(c, k);
                mine.push_back(k);
            }
            net_close(c);
            std::lock_guard<std::mutex> g(m);
            keys.insert(mine.begin(), mine.end());
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(keys.size(), 8000u);
    EXPECT_EQ(keys.count(""), 0u);
}

TEST_F(Netd, DeleteFileTakesOnlyPageImagesOfTheTempFolders)
{
    start();
    std::string temp = sys_special_folder(SYS_FOLDER_TEMP);
    std::string other = home.path + "/elsewhere";
    mkdir(other.c_str(), 0755);
    write_file(other + "/.AB12.prntemp", "keep");
    write_file(temp + "/victim.txt", "keep");
    symlink((other + "/.AB12.prntemp").c_str(), (temp + "/.CD34.prntemp").c_str());
    symlink(other.c_str(), (temp + "/link").c_str());
    symlink(temp.c_str(), (home.path + "/templink").c_str());
    // A process's own folder, the way to one through a link, and names that are not such folders.
    const std::string proc = temp + "/p4242";
    for (const std::string &d : {proc, proc + "/deeper", temp + "/px", temp + "/p", temp + "/p12x"})
        mkdir(d.c_str(), 0700);
    symlink(other.c_str(), (temp + "/p77").c_str());
    symlink(proc.c_str(), (temp + "/p78").c_str());
    symlink((other + "/.AB12.prntemp").c_str(), (proc + "/.CD34.prntemp").c_str());
    // The same folders of another user's temporary files.
    const std::string stranger = home.path + "/stranger/temp/Mirelon/p4242";
    for (const std::string &d : {home.path + "/stranger", home.path + "/stranger/temp",
                                 home.path + "/stranger/temp/Mirelon", stranger})
        mkdir(d.c_str(), 0700);
    struct Case { std::string path; bool make; int reply; };
    const Case cases[] = {
        {temp + "/.AB12.prntemp", true, 1},
        {temp + "/.5F3A9#03.prntemp", true, 1},
        {temp + "/.ab12.prntemp", true, 1},
        {temp + "/.AB12.prntemp", false, 0},          // already gone
        {temp + "/x.txt", true, 0},
        {temp + "/.AB12.prntemp.txt", true, 0},
        {temp + "/AB12.prntemp", true, 0},
        {temp + "/.AB12#3.prntemp", true, 0},
        {temp + "/.XY.prntemp", true, 0},
        {other + "/.AB12.prntemp", false, 0},         // outside the temp folder
        {temp + "/../Mirelon/.EE.prntemp", true, 0},  // a parent step
        {temp + "/link/.AB12.prntemp", false, 0},     // through a link
        {home.path + "/templink/.EF.prntemp", true, 0}, // a link to the temp folder itself
        {temp + "//.EF.prntemp", true, 0},            // another spelling of the folder
        {temp + "/.CD34.prntemp", false, 0},          // a link itself
        {".AB12.prntemp", false, 0},                  // not a full path
        {proc + "/.AB12.prntemp", true, 1},           // a process's own folder
        {proc + "/.5F3A9#03.prntemp", true, 1},
        {proc + "/x.txt", true, 0},
        {proc + "/.AB12.prntemp.txt", true, 0},
        {proc + "/.CD34.prntemp", false, 0},          // a link itself
        {proc + "/deeper/.AB12.prntemp", true, 0},    // below a process's folder
        {temp + "/px/.AB12.prntemp", true, 0},        // not named as a process's folder
        {temp + "/p/.AB12.prntemp", true, 0},
        {temp + "/p12x/.AB12.prntemp", true, 0},
        {temp + "/p77/.AB12.prntemp", false, 0},      // a link named as a process's folder
        {proc + "/../p4242/.EE.prntemp", true, 0},    // a parent step
        {temp + "/p4242/", false, 0},
        {stranger + "/.AB12.prntemp", true, 1},       // this user's temporary folders of another home
        {home.path + "/stranger/temp/Mirelon/.AB12.prntemp", true, 1},
    };
    int s = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.make)
            write_file(c.path, "page");
        EXPECT_EQ(printsrv_delete_file(s, c.path.c_str()), c.reply);
        if (c.make) {
            EXPECT_EQ(exists(c.path), c.reply == 0);
        }
    }
    write_file(proc + "/.EF.prntemp", "page"); // through a link to a process's folder
    EXPECT_EQ(printsrv_delete_file(s, (temp + "/p78/.EF.prntemp").c_str()), 0);
    EXPECT_TRUE(exists(proc + "/.EF.prntemp"));
    // A process's folder, and a page image, that another user owns: the server is told its
    // user is another than the files' (only root could give them away).
    const std::string foreign = temp + "/p99", image = temp + "/.AB13.prntemp";
    mkdir(foreign.c_str(), 0700);
    write_file(foreign + "/.AB12.prntemp", "keep");
    write_file(image, "keep");
    const uid_t self = netd.owner;
    netd.owner = self + 1;
    for (const std::string &p : {foreign + "/.AB12.prntemp", image}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(printsrv_delete_file(s, p.c_str()), 0);
        EXPECT_TRUE(exists(p));
    }
    netd.owner = self;
    EXPECT_EQ(printsrv_delete_file(s, (foreign + "/.AB12.prntemp").c_str()), 1) << "refused for another reason";
    net_close(s);
    EXPECT_EQ(read_all(other + "/.AB12.prntemp"), "keep");
    EXPECT_EQ(read_all(temp + "/victim.txt"), "keep");
}

// A print host and its client may run on homes of their own on one machine: the page images
// of this user's temporary folders of every home go, those of folders the suite does not make
// that way (another name, a link on the way, open to others, another user's) stay.
TEST_F(Netd, DeleteFileTakesThePageImagesOfThisUsersOtherHomes)
{
    start();
    const std::string other = home.path + "/client/temp/Mirelon", proc = other + "/p4243";
    const std::string beside = home.path + "/sys/varonte-" + std::to_string(geteuid()) + "/Mirelon";
    const std::string stray = home.path + "/sys/varonte-" + std::to_string(geteuid() + 1) + "/Mirelon";
    const std::string plain = home.path + "/elsewhere/Mirelon", open_folder = home.path + "/open/temp/Mirelon";
    // Each folder of the way closed to others, as the suite makes them.
    for (const std::string &d : {proc, beside, stray, plain, open_folder}) {
        ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
        for (std::string f = d; f.size() > home.path.size(); f = f.substr(0, f.rfind('/')))
            ASSERT_EQ(chmod(f.c_str(), 0700), 0);
    }
    ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
    // Links on the way: a home's temporary folder, its Mirelon and a process's folder.
    ASSERT_EQ(system(("mkdir -p '" + home.path + "/linked/temp' '" + home.path + "/lt'").c_str()), 0);
    symlink(other.c_str(), (home.path + "/linked/temp/Mirelon").c_str());
    symlink((home.path + "/client/temp").c_str(), (home.path + "/lt/temp").c_str());
    symlink(proc.c_str(), (other + "/p77").c_str());
    struct Case { std::string path; std::string real; int reply; };
    const Case cases[] = {
        {other + "/.AB12.prntemp", "", 1},
        {proc + "/.5F3A9#03.prntemp", "", 1},
        {beside + "/.AB12.prntemp", "", 1},
        {stray + "/.AB12.prntemp", "", 0},           // another user's number
        {plain + "/.AB12.prntemp", "", 0},           // a Mirelon that is no temporary folder
        {open_folder + "/.AB12.prntemp", "", 0},     // open to others
        {other + "/x.txt", "", 0},
        {home.path + "/linked/temp/Mirelon/.CD.prntemp", other + "/.CD.prntemp", 0},
        {home.path + "/lt/temp/Mirelon/.CD.prntemp", other + "/.CD.prntemp", 0},
        {other + "/p77/.CD.prntemp", proc + "/.CD.prntemp", 0},
        {other + "/p4243/../p4243/.CD.prntemp", proc + "/.CD.prntemp", 0},
    };
    int s = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string real = c.real.empty() ? c.path : c.real;
        write_file(real, "page");
        EXPECT_EQ(printsrv_delete_file(s, c.path.c_str()), c.reply);
        EXPECT_EQ(exists(real), c.reply == 0);
    }
    // A process's folder of another home that another user owns (only root can make one).
    const std::string foreign = other + "/p99";
    mkdir(foreign.c_str(), 0700);
    write_file(foreign + "/.AB12.prntemp", "keep");
    if (chown(foreign.c_str(), 65534, 65534) == 0 && chown((foreign + "/.AB12.prntemp").c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(printsrv_delete_file(s, (foreign + "/.AB12.prntemp").c_str()), 0);
        EXPECT_TRUE(exists(foreign + "/.AB12.prntemp"));
    }
    net_close(s);
}

// Command 7 checks the way to a page folder by folder, then the page itself: each check refuses
// on its own. One step of the way (the home's temporary folder, its Mirelon, a process's folder,
// or the page) belongs to another user than the one the server runs as, or is open to others,
// the rest being that user's own and closed: the page stays; given back, the same page goes.
TEST_F(Netd, EachCheckOfTheWayToAPageRefusesItAlone)
{
    start();
    netd.owner = geteuid(); // the user the server runs as
    const std::string top = home.path + "/own/temp", mirelon = top + "/Mirelon", proc = mirelon + "/p4244";
    ASSERT_EQ(system(("mkdir -p '" + proc + "'").c_str()), 0);
    for (const std::string &d : {home.path + "/own", top, mirelon, proc})
        ASSERT_EQ(chmod(d.c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    struct Case {
        const char *what;
        std::string page, step;
        bool owner; // else its mode: open to others
    };
    const Case cases[] = {
        {"the temporary folder open to others", proc + "/.AB12.prntemp", top, false},
        {"Mirelon open to others", proc + "/.AB12.prntemp", mirelon, false},
        {"the process folder open to others", proc + "/.AB12.prntemp", proc, false},
        {"the temporary folder another user's", proc + "/.AB12.prntemp", top, true},
        {"Mirelon another user's", proc + "/.AB12.prntemp", mirelon, true},
        {"the process folder another user's", proc + "/.AB12.prntemp", proc, true},
        {"the page another user's", proc + "/.AB12.prntemp", proc + "/.AB12.prntemp", true},
        {"a page of Mirelon another user's", mirelon + "/.CD34.prntemp", mirelon + "/.CD34.prntemp", true},
    };
    int s = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner && !root)
            continue; // only root can give a file away
        write_file(c.page, "page");
        if (c.owner)
            ASSERT_EQ(chown(c.step.c_str(), 65534, 65534), 0);
        else
            ASSERT_EQ(chmod(c.step.c_str(), 0755), 0);
        EXPECT_EQ(printsrv_delete_file(s, c.page.c_str()), 0);
        EXPECT_TRUE(exists(c.page));
        if (c.owner)
            ASSERT_EQ(chown(c.step.c_str(), geteuid(), getegid()), 0);
        else
            ASSERT_EQ(chmod(c.step.c_str(), 0700), 0);
        EXPECT_EQ(printsrv_delete_file(s, c.page.c_str()), 1) << "refused for another reason";
        EXPECT_FALSE(exists(c.page));
    }
    net_close(s);
    if (!root)
        GTEST_SKIP() << "the cases of another user's folder or page need root";
}

TEST_F(Netd, PrinterAndScannerLists)
{
    start();
    struct Case { const char *file; std::string content; bool sent; };
    const Case cases[] = {
        {nullptr, "", false},
        {"PrinterList", "I", false},
        {"PrinterList", std::string("\0abc", 4), false}, // a first byte 0 would put the stream out of step
        {"PrinterList", "Iabcdef", true},
        {"ScannerList", "Iscan", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        unlink((home.data() + "/PrinterList").c_str());
        unlink((home.data() + "/ScannerList").c_str());
        if (c.file)
            write_file(home.data() + "/" + c.file, c.content);
        int s = client();
        uint8_t first = 9, buf[64];
        long n = c.file && strcmp(c.file, "ScannerList") == 0 ? printsrv_get_scanner_list(s, &first, buf, sizeof buf)
                                                              : printsrv_get_printer_list(s, &first, buf, sizeof buf);
        if (c.sent) {
            EXPECT_EQ(first, 'I');
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size_t(n)), c.content.substr(1));
        } else {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(n, 0);
        }
        // The stream is still in step.
        char key[16];
        EXPECT_EQ(printsrv_new_job_id(s, key), 1);
        net_close(s);
    }
}

TEST_F(Netd, ProfileListOldestFirstWithProfileTimes)
{
    start();
    std::string folder = home.data() + "/gamut/K";
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/Satin.cfg", std::string(72, 's'), 2000);
    write_file(folder + "/Satin.gamut", "g", 5000);
    write_file(folder + "/Silk.cfg", std::string(10, 's'), 1000);
    write_file(folder + "/Silk.icm", "i", 6000);
    write_file(folder + "/Bare.cfg", "", 3000);
    write_file(folder + "/.hidden.cfg", "", 500);
    int s = client();
    DirEntry list[50];
    ASSERT_EQ(printsrv_get_profile_list(s, "K", list, 50), 3);
    EXPECT_STREQ(list[0].name, "Silk");
    EXPECT_EQ(list[0].time, 6000u);
    EXPECT_EQ(list[0].size, 10u);
    EXPECT_STREQ(list[1].name, "Satin");
    EXPECT_EQ(list[1].time, 5000u);
    EXPECT_STREQ(list[2].name, "Bare");
    EXPECT_EQ(list[2].time, 0u);
    EXPECT_EQ(printsrv_get_profile_list(s, "Nothing", list, 50), 0);
    net_close(s);
}

// Files named as the profile manager never names a profile are no profiles: a job naming
// one could not print on this host. Each is left out; the profiles beside them are listed.
TEST_F(Netd, ProfileListLeavesOutNamesNoProfileHas)
{
    start();
    const std::string folder = home.data() + "/gamut/K";
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/Satin.cfg", "", 1000);
    const char *const others[] = {"new\nline", "back\\slash", "Ros\xc3\xa9", "star*", "quote\"d", "semi;colon"};
    for (const char *name : others)
        write_file(folder + "/" + name + ".cfg", "", 2000);
    write_file(folder + "/Silk (v2).cfg", "", 3000);
    int s = client();
    DirEntry list[50];
    ASSERT_EQ(printsrv_get_profile_list(s, "K", list, 50), 2);
    EXPECT_STREQ(list[0].name, "Satin");
    EXPECT_STREQ(list[1].name, "Silk (v2)");
    net_close(s);
}

// Under a home as long as the system allows, profile names go out whole, dots and all; one
// the record cannot hold whole is left out rather than sent as another name.
TEST_F(Netd, ProfileListSendsWholeNamesUnderALongHome)
{
    const std::string root = long_folder(home.path, 520);
    setenv("VARONTE_HOME", root.c_str(), 1);
    sys_folder_cache_clear();
    const std::string folder = root + "/data/Varonte/gamut/K";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string silk = "Silk 1.5 pass, heavy ink, 720 dpi, v2.5";
    ASSERT_EQ(silk.size(), 39u);
    write_file(folder + "/Default.cfg", "", 1000);
    write_file(folder + "/" + silk + ".cfg", std::string(72, 's'), 2000);
    write_file(folder + "/" + silk + ".gamut", "g", 7000);
    write_file(folder + "/" + silk + "0.cfg", "", 3000);
    start();
    int s = client();
    DirEntry list[50];
    ASSERT_EQ(printsrv_get_profile_list(s, "K", list, 50), 2);
    EXPECT_STREQ(list[0].name, "Default");
    EXPECT_STREQ(list[1].name, silk.c_str());
    EXPECT_EQ(list[1].size, 72u);
    EXPECT_EQ(list[1].time, 7000u);
    net_close(s);
}

TEST_F(Netd, HandoverThatCannotStartKeepsTheSession)
{
    NetdSettings st;
    st.daemon_path = home.path + "/no-such-daemon";
    start(st);
    int s = greeted(false);
    send_str(s, header(8) + header(5));
    EXPECT_EQ(recv_n(s, 16).size(), 16u);
    close(s);
}

TEST_F(Netd, HandoverGivesTheDaemonOnlyTheSocket)
{
    start();
    int s = greeted(false);
    send_str(s, header(8));
    std::string fds;
    char ch;
    while (recv(s, &ch, 1, 0) == 1 && ch != '\n')
        fds += ch;
    EXPECT_EQ(fds, "fds:0,1,2,");
    send_str(s, "raster rows");
    EXPECT_EQ(recv_n(s, 11), "raster rows");
    // The daemon ends with its input; the server's copy closes with it.
    shutdown(s, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(s));
    close(s);
    EXPECT_TRUE(wait_for([] { return netd.active.load() == 0; }));
}

// A connection whose request runs on (its proofing program still working) holds the stop no
// longer than the stop's bound, however long each pause of its wait takes (here 500 ms more,
// as on a machine whose cores are all busy).
TEST_F(Netd, StopWaitsForAConnectionThatRunsOnByTheClock)
{
    const std::string program = home.path + "/proof.sh", pid_file = home.path + "/proof.pid";
    write_file(program, "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 60\n");
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    NetdSettings st;
    st.proof_program = program;
    start(st);
    int s = greeted(false);
    ASSERT_TRUE(send_str(s, header(23) + u32_order(5, false) + "Proof" + u32_order(4, false) + "data"));
    const int pid = test_read_pid(pid_file);
    ASSERT_GT(pid, 0);
    double took;
    {
        SlowSleeps slow(500);
        const auto t0 = std::chrono::steady_clock::now();
        netd_stop(2000);
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    kill(pid, SIGKILL);
    server.join();
    EXPECT_LT(took, 20.0); // 200 pauses of 510 ms when counted
    EXPECT_GE(took, 2.0);  // the connection was open all along
    // It ends once its program has.
    EXPECT_TRUE(wait_for([] { return netd.active.load() == 0; }, 20000));
    close(s);
}

TEST_F(Netd, ProofImportIsOffUnlessConfigured)
{
    start();
    int s = greeted(false);
    std::string name = "Proof 1";
    send_str(s, u32_order(0, false).substr(0, 0) + header(23) + u32_order(uint32_t(name.size()), false) + name +
                    u32_order(5, false) + "hello");
    EXPECT_EQ(recv_n(s, 4), u32_order(0xFFFFFFFF, false));
    send_str(s, header(5));
    EXPECT_EQ(recv_n(s, 16).size(), 16u);
    close(s);
    EXPECT_FALSE(exists(home.path + "/proof-args"));
}

TEST_F(Netd, ProofImportRunsTheProgramWithOneArgumentPerField)
{
    NetdSettings st;
    st.proof_program = STUB_PRINTD;
    st.proof_max_bytes = 1000;
    start(st);
    std::string temp = sys_special_folder(SYS_FOLDER_TEMP);
    struct Case { std::string name; std::string reply; bool ran; };
    const Case cases[] = {
        {"Spring proof (2)", u32_order(7, false), true},
        {"-rf", u32_order(0xFFFFFFFF, false), false},
        {"a\"b", u32_order(0xFFFFFFFF, false), false},
        {std::string("a\0b", 3), u32_order(0xFFFFFFFF, false), false},
        {"line\nbreak", u32_order(0xFFFFFFFF, false), false},
    };
    int s = greeted(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((home.path + "/proof-args").c_str());
        send_str(s, header(23) + u32_order(uint32_t(c.name.size()), false) + c.name + u32_order(4, false) + "data");
        EXPECT_EQ(recv_n(s, 4), c.reply);
        EXPECT_EQ(exists(home.path + "/proof-args"), c.ran);
        if (c.ran) {
            EXPECT_EQ(read_all(home.path + "/proof-args"), "argc=4\nname=" + c.name + "\ndata");
        }
    }
    // The data file is gone after the run.
    EXPECT_EQ(sys_list_dir(temp.c_str(), "*.ldf", SYS_LIST_DOTNAMES, 0).size(), 0u);
    // Lengths beyond the bounds end the session.
    send_str(s, header(23) + u32_order(4, false) + "name" + u32_order(1001, false));
    EXPECT_EQ(recv_n(s, 4), u32_order(0xFFFFFFFF, false));
    EXPECT_TRUE(closed_by_peer(s));
    close(s);
}

TEST(NetdLog, FileNameFromTheClock)
{
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(netd_log_file_name("KVTnetd", &t), "KVTnetd-S261204090507");
}
