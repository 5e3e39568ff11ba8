// The kvtnetd program as a print room starts it: options, the debug log, listening, and the
// print daemon found beside the program.
#include "libs/base/tests/test_util.h"
#include "netd_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>

namespace {

bool copy_program(const std::string &from, const std::string &to)
{
    std::string body = read_all(from);
    write_file(to, body);
    return !body.empty() && chmod(to.c_str(), 0755) == 0;
}

// kvtnetd copied into <home>/bin with the stub print daemon beside it; its path, "" when the
// copies failed.
std::string beside_stub_daemon(const ScratchHome &home)
{
    const std::string bin = home.path + "/bin";
    mkdir(bin.c_str(), 0755);
    return copy_program(KVTNETD, bin + "/kvtnetd") && copy_program(STUB_PRINTD, bin + "/vt-printd") ? bin + "/kvtnetd"
                                                                                                   : "";
}

// One started kvtnetd, stopped and collected at the end of the test.
struct Server {
    intptr_t pid = -1;
    int port = 0;
    std::string err_path;

    // before_start: called with the port before the program starts.
    Server(const ScratchHome &home, const std::string &program, std::vector<const char *> args,
           const std::string &cwd, const std::string &listen = "127.0.0.1",
           const std::function<void(int port)> &before_start = nullptr)
    {
        port = test_free_port();
        if (before_start)
            before_start(port);
        mkdir((home.path + "/data").c_str(), 0755);
        mkdir(home.data().c_str(), 0755);
        std::string conf = home.data() + "/kvtnetd.conf";
        write_file(conf, "Port " + std::to_string(port) + "\nListen " + listen + "\nSpooler none\n");
        chmod(conf.c_str(), 0600);
        err_path = home.path + "/stderr.txt";
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        SysSpawnOptions o;
        o.stderr_fd = err;
        o.cwd = cwd.c_str();
        args.push_back(nullptr);
        pid = sys_spawn_opts(program.c_str(), args.data(), &o);
        close(err);
    }
    ~Server() { stop(); }
    // Whether it answers a greeting within 10 s.
    bool serving()
    {
        return wait_for(
            [&] {
                int s = printsrv_connect_port("127.0.0.1", port);
                if (s >= 0)
                    net_close(s);
                return s >= 0;
            },
            10000);
    }
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid_t(pid), SIGTERM);
        int rc = sys_process_wait(pid, 20000);
        if (rc == -1) {
            kill(pid_t(pid), SIGKILL);
            sys_process_wait(pid, 5000);
        }
        pid = -1;
        return rc;
    }
};

std::vector<std::string> log_files(const std::string &dir)
{
    std::vector<std::string> names;
    for (const DirItem &e : sys_list_dir(dir.c_str(), "KVTnetd-S*", 0, SYS_SORT_NAME))
        names.push_back(dir + "/" + e.name);
    return names;
}

} // namespace

TEST(KvtnetdProgram, AnOtherFirstArgumentEndsAtOnce)
{
    ScratchHome home;
    Server srv(home, KVTNETD, {"foo"}, home.path);
    EXPECT_EQ(sys_process_wait(srv.pid, 10000), 0);
    srv.pid = -1;
}

TEST(KvtnetdProgram, QuietWithoutDebug)
{
    ScratchHome home;
    {
        Server srv(home, KVTNETD, {}, home.path);
        ASSERT_TRUE(srv.serving());
        EXPECT_EQ(srv.stop(), 0);
    }
    EXPECT_TRUE(log_files(home.path).empty());
    EXPECT_EQ(read_all(home.path + "/stderr.txt"), "");
}

TEST(KvtnetdProgram, DebugAnywhereWritesTheLog)
{
    ScratchHome home;
    {
        Server srv(home, KVTNETD, {"foo", "-debug"}, home.path);
        ASSERT_TRUE(srv.serving());
        int s = printsrv_connect_port("127.0.0.1", srv.port);
        char key[16];
        EXPECT_EQ(printsrv_new_job_id(s, key), 1);
        net_close(s);
        EXPECT_EQ(srv.stop(), 0);
    }
    std::vector<std::string> logs = log_files(home.path);
    ASSERT_EQ(logs.size(), 1u);
    std::string text = read_all(logs[0]);
    EXPECT_EQ(text.substr(0, 26), "KVTnetd: Listening...\n\nKVT");
    EXPECT_NE(text.find("KVTnetd: Got command code: 5\n\n"), std::string::npos);
    EXPECT_NE(text.find("KVTnetd: Closing connection...\n\n"), std::string::npos);
    // The same lines, single-spaced, on the standard error.
    EXPECT_NE(read_all(home.path + "/stderr.txt").find("KVTnetd: Got command code: 5\nKVTnetd: "), std::string::npos);
}

// With nothing bound the program ends with -1 and says which address and port it tried and why.
TEST(KvtnetdProgram, NoSocketOpenedNamesTheAddressPortAndReason)
{
    struct Case {
        const char *what, *listen, *why;
        bool held; // another server listens on the port first
    };
    const Case cases[] = {
        {"a port another server holds", "127.0.0.1", "another server holds it", true},
        {"an address of no interface here", "192.0.2.77", "no interface of this machine has that address", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchHome home;
        // The first kvtnetd's place: a plain server on the port the second is told to use.
        int holder = -1;
        Server srv(home, KVTNETD, {}, home.path, c.listen, [&](int port) {
            if (!c.held)
                return;
            holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            ASSERT_EQ(listen(holder, 4), 0);
        });
        EXPECT_EQ(sys_process_wait(srv.pid, 10000), 255);
        srv.pid = -1;
        if (holder >= 0)
            close(holder);
        const std::string said = read_all(srv.err_path);
        EXPECT_NE(said.find("KVTnetd: No socket opened: " + std::string(c.listen) + " port " + std::to_string(srv.port) +
                            ": " + c.why),
                  std::string::npos)
            << said;
    }
}

TEST(KvtnetdProgram, StartsThePrintDaemonBesideItself)
{
    ScratchHome home;
    const std::string kvtnetd = beside_stub_daemon(home);
    ASSERT_FALSE(kvtnetd.empty());
    Server srv(home, kvtnetd, {}, home.path);
    ASSERT_TRUE(srv.serving());

    int s = printsrv_connect_port("127.0.0.1", srv.port);
    ASSERT_GE(s, 0);
    send_str(s, header(8));
    std::string fds;
    char ch;
    while (recv(s, &ch, 1, 0) == 1 && ch != '\n')
        fds += ch;
    EXPECT_EQ(fds, "fds:0,1,2,");
    send_str(s, "row of pixels");
    EXPECT_EQ(recv_n(s, 13), "row of pixels");
    shutdown(s, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(s));
    net_close(s);
    EXPECT_EQ(srv.stop(), 0);
}

// Jobs left in the spool when the server ended print when it starts again, with no upload:
// each printer's daemon is started once, a remote printer's and an unknown printer's not at all,
// and a pipe in the spool's place holds nothing up.
TEST(KvtnetdProgram, StartsTheDaemonsOfJobsLeftWaiting)
{
    ScratchHome home;
    const std::string kvtnetd = beside_stub_daemon(home);
    ASSERT_FALSE(kvtnetd.empty());
    mkdir((home.path + "/data").c_str(), 0755);
    mkdir(home.data().c_str(), 0755);
    mkdir((home.data() + "/spool").c_str(), 0755);
    write_printer_list(home.data() + "/PrinterList",
                       {{"Plotter", 'N', "lpr1"}, {"To File", 'F', home.path}, {"Remote", 'H', "host"}});
    struct Left {
        const char *key, *printer;
        uint8_t state;
    } left[] = {
        {"176600000000001", "Plotter", JOB_QUEUED},
        {"176600000000002", "Plotter", JOB_QUEUED},
        {"176600000000003", "To File", JOB_HELD},
        {"176600000000004", "Remote", JOB_QUEUED},
        {"176600000000005", "Gone", JOB_QUEUED},
    };
    for (const Left &l : left)
        write_file(home.data() + "/spool/" + l.key + ".spl", job_bytes(l.printer, "127.0.0.1", "", l.state));
    // No spool file, and no reason to wait at the start.
    ASSERT_EQ(mkfifo((home.data() + "/spool/176600000000006.spl").c_str(), 0600), 0);

    Server srv(home, kvtnetd, {}, home.path);
    ASSERT_TRUE(srv.serving());
    const std::string starts = home.path + "/printd-starts";
    auto has = [&](const char *line) { return read_all(starts).find(line) != std::string::npos; };
    EXPECT_TRUE(wait_for([&] { return has("start Plotter\n") && has("start To File\n"); }, 10000))
        << "started: " << read_all(starts);
    EXPECT_EQ(srv.stop(), 0);
    std::string lines = read_all(starts);
    EXPECT_EQ(lines.find("start Plotter\n"), lines.rfind("start Plotter\n")) << lines;
    EXPECT_EQ(lines.find("Remote"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Gone"), std::string::npos) << lines;
}
