/*
 * Checks the print server client and the network helpers beneath it, without a real print server.
 * The wire tests call the functions for greetings, headers, keys, names and the port setting
 * directly. The client tests give a fake server a script of steps to read and answer, connect to
 * it, make one call or more, and compare the results with what the script should lead to, usually
 * along with the bytes the server received. The time-outs belong to no single socket, so tests
 * that depend on them set short ones for their own length and put the old ones back.
 */
#include "libs/base/printsrv.h"
#include "libs/base/tests/slow_resolver.h"
#include "fake_printsrv.h"
#include "test_util.h"

#include <cstring>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The length is given, not found, as the compared bytes often hold NULs.
std::string bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The four bytes that open a request: three fixed letters and the command code as a raw byte, so
// header(1) ends in the byte 1, not the digit.
std::string header(int code) { return std::string("KVT") + char(code); }

// Connects to a fake server; fails the test when the greeting is not accepted.
int connect_to(FakeServer &srv)
{
    int s = printsrv_connect_port("127.0.0.1", srv.port());
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; after a
    // failure the test goes on with a negative socket.
    EXPECT_GE(s, 0);
    return s;
}

// Sets both time-outs for the life of a block and then restores what it found. Scopes nest: within
// one of 2000 and 500 ms, an inner one of 2000 and 1000 ms gives back 500 when its block ends,
// also when an ASSERT leaves the test early.
struct TimeoutScope {
    int c, r;
    TimeoutScope(int connect_ms, int reply_ms)
    {
        // The old values have to be read before the new ones replace them.
        net_get_timeouts(&c, &r);
        net_set_timeouts(connect_ms, reply_ms);
    }
    ~TimeoutScope() { net_set_timeouts(c, r); }
};

} // namespace

TEST(PrintsrvWire, GreetingAndHeader)
{
    uint8_t hello[4];
    printsrv_hello_bytes(hello);
    EXPECT_EQ(bytes(hello, 4), std::string("\x04\x03\x02\x01", 4)); // this machine is little-endian

    struct Case { const char *in; int order; };
    // The greeting is the number 0x01020304 in the sender's byte order: 0 means the peer's order
    // is ours, 1 that it is the reverse, and -1 that the four bytes are neither, as with the
    // half-swapped last row.
    const Case cases[] = {
        {"\x04\x03\x02\x01", 0},
        {"\x01\x02\x03\x04", 1},
        {"\x00\x00\x00\x00", -1},
        {"\x03\x04\x01\x02", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(printsrv_hello_order(reinterpret_cast<const uint8_t *>(c.in)), c.order);
    }

    uint8_t h[4];
    printsrv_header_make(h, PRINTSRV_PROOF_IMPORT);
    EXPECT_EQ(bytes(h, 4), header(23));
    EXPECT_EQ(printsrv_header_parse(h), 23);
    // The code byte alone would do; the third letter is wrong, so the whole header is refused.
    EXPECT_EQ(printsrv_header_parse(reinterpret_cast<const uint8_t *>("KVX\x01")), -1);
    EXPECT_TRUE(printsrv_code_known(11));
    EXPECT_TRUE(printsrv_code_known(23));
    EXPECT_FALSE(printsrv_code_known(12));
    EXPECT_FALSE(printsrv_code_known(24));
}

TEST(PrintsrvWire, KeysAndPlainNames)
{
    // A key is exactly 15 digits. The second has 14, the third is the form a spooler job's name
    // takes in the cancel test below, and the last has the right length of 15, so only the check
    // for digits keeps a path out.
    EXPECT_TRUE(printsrv_key_valid("176543210000042"));
    EXPECT_FALSE(printsrv_key_valid("17654321000004"));
    EXPECT_FALSE(printsrv_key_valid("*1-7"));
    EXPECT_FALSE(printsrv_key_valid("../../etc/passw"));
    char key[16];
    // Ten digits of seconds and five of the second number, of which only the low five digits are
    // kept: 123456 becomes 23456. Small numbers are filled with zeros, so 7 and 0 still give 15
    // digits, and with the NUL the key takes up all 16 bytes.
    printsrv_key_make(key, 1765432100, 123456);
    EXPECT_STREQ(key, "176543210023456");
    EXPECT_TRUE(printsrv_key_valid(key));
    printsrv_key_make(key, 7, 0);
    EXPECT_STREQ(key, "000000000700000");

    struct Case { const char *name; bool ok; };
    const Case cases[] = {
        {"Standard quality, Fine dithering", true}, {"Default", true}, {"", false}, {".", false},
        {"..", false}, {"a/b", false}, {"a\\b", false}, {"C:x", false}, {"tab\there", false},
        {"..x", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 40 is the size of the field the name has to fit in, its NUL included.
        EXPECT_EQ(printsrv_plain_name(c.name, 40), c.ok);
    }
    char full[40];
    memset(full, 'a', sizeof full);
    EXPECT_FALSE(printsrv_plain_name(full, sizeof full)); // no NUL within the field
}

// The names the profile manager makes and the print server lists: one rule, stricter than a
// plain name (a file named otherwise is no profile).
TEST(PrintsrvWire, ProfileNames)
{
    // The two sides of the limit: 39 characters and a NUL fill a field of 40 bytes, while 40
    // characters leave no room for the NUL.
    const std::string longest(39, 'n'), over(40, 'n');
    struct Case {
        const char *name;
        bool ok;
    };
    const Case cases[] = {
        {"Glossy 720 (v2)", true}, {"a+b,c-[d]{e}", true},   {"..x", true},          {longest.c_str(), true},
        {".", false},              {"..", false},            {"", false},            {"../escape", false},
        {"a/b", false},            {"back\\slash", false},   {"new\nline", false},    {"tab\there", false},
        {"say \"hi\"", false},     {"Ros\xe9", false},        {"star*", false},       {over.c_str(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printsrv_profile_name(c.name), c.ok);
        // Checked one way only: a name the profile rule accepts must pass the plain rule too, but
        // a plain name such as one with a star may still be no profile's.
        EXPECT_TRUE(!c.ok || printsrv_plain_name(c.name, 40)) << "a profile's name is a plain name";
    }
}

TEST(PrintsrvWire, PortSetting)
{
    // A value inherited from the caller's environment would hide the default, so it is cleared
    // first.
    unsetenv("VARONTE_PRINTSRV_PORT");
    EXPECT_EQ(printsrv_port(), 51470);
    setenv("VARONTE_PRINTSRV_PORT", "40001", 1);
    EXPECT_EQ(printsrv_port(), 40001);
    // More than the 65535 a port can be, so the setting is passed over and the default holds, not
    // the number cut to 16 bits.
    setenv("VARONTE_PRINTSRV_PORT", "70000", 1);
    EXPECT_EQ(printsrv_port(), 51470);
    unsetenv("VARONTE_PRINTSRV_PORT");
}

TEST(PrintsrvConnect, GreetingAnswers)
{
    // The reply time-out of 300 ms is well below the 800 ms the silent server below stalls, so
    // that case ends by the time-out.
    TimeoutScope t(2000, 300);
    {
        FakeServer srv(greeted({}));
        int s = printsrv_connect_port("127.0.0.1", srv.port());
        EXPECT_GE(s, 0);
        EXPECT_EQ(srv.received(), std::string("\x04\x03\x02\x01", 4));
        net_close(s);
    }
    {
        FakeServer srv(greeted({}, 0));
        // This answer has a result of its own, -5; a hang-up, a silent host and a port where
        // nobody listens all give -4, and a name that cannot be resolved -1.
        EXPECT_EQ(printsrv_connect_port("127.0.0.1", srv.port()), -5);
    }
    {
        FakeServer srv({expect(4), hang_up()});
        EXPECT_EQ(printsrv_connect_port("127.0.0.1", srv.port()), -4);
    }
    {
        FakeServer srv({expect(4), stall(800)}); // never answers within the reply time-out
        EXPECT_EQ(printsrv_connect_port("127.0.0.1", srv.port()), -4);
    }
    {
        // Empty host means this machine; the port comes from the setting.
        FakeServer srv(greeted({}));
        // The setting is in force only around the one call that reads it, so the cases after it
        // are not led to this server's port.
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(srv.port()).c_str(), 1);
        int s = printsrv_connect("");
        unsetenv("VARONTE_PRINTSRV_PORT");
        EXPECT_GE(s, 0);
        net_close(s);
    }
    {
        // A name the name server does not know (the test's: no real one is asked).
        SlowResolver resolver(0);
        EXPECT_EQ(printsrv_connect_port("no-such-host.invalid", 51470), -1);
    }

    // A port where nobody listens.
    int port;
    {
        // The system picked this port for a server that is gone when the block ends, which leaves
        // a number where nobody listens.
        FakeServer srv(greeted({}));
        port = srv.port();
        net_close(printsrv_connect_port("127.0.0.1", port));
    }
    EXPECT_EQ(printsrv_connect_port("127.0.0.1", port), -4);
}

// One exchange per row: what the fake server reads and answers after the greeting, the
// client call, its result and what the server must have received.
TEST(PrintsrvClient, Commands)
{
    // The row whose reply stalls for 1200 ms relies on this 500 ms limit.
    TimeoutScope t(2000, 500);
    // Three records of 1248 bytes. The pattern below gives neighbouring bytes different values, so
    // data stored at a shifted place would not compare equal.
    std::string jobs(3744, 0);
    for (size_t i = 0; i < jobs.size(); i++)
        jobs[i] = char(i * 7);
    std::string record(1248, 'r');
    // As long as the path field itself, which leaves no room for a NUL.
    std::string longpath(512, 'x');

    // The calls and checks in the rows hold references to these, so they have to outlive the
    // table. Each check looks at what the call of its own row left behind.
    uint8_t buf[4096];
    // Neither 0 nor 'I', so the checks see that the call stored the byte that came.
    uint8_t first = 0xEE;
    DirEntry list[50];
    char key[16];

    // The call gets a connected socket, and the check, where there is one, runs after the result
    // and the sent bytes have been compared.
    struct Case {
        const char *name;
        std::vector<FakeStep> script;
        std::function<long(int)> call;
        long result;
        std::string sent;              // bytes after the greeting
        std::function<void()> check;
    };
    // In the first row the client sends a 4-byte header, the server answers the length 3744 and as
    // many bytes, and the length is the result. A job list must hold whole records: 100 bytes are
    // refused, as 100 is no multiple of 1248. A list longer than the caller's room, 3744 bytes for
    // 2496, fails before the buffer is touched, which the 0xAA filling shows. An empty list is a
    // good answer of 0, not a failure. A path that does not fit its field fails with nothing sent
    // at all.
    const std::vector<Case> cases = {
        {"job list of three", {expect(4), reply(u32le(3744) + jobs)},
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }, 3744, header(1),
         [&] { EXPECT_EQ(bytes(buf, 3744), jobs); }},
        {"empty job list", {expect(4), reply(u32le(0))},
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }, 0, header(1), nullptr},
        {"job list beyond the room", {expect(4), reply(u32le(3744) + jobs)},
         [&](int s) { memset(buf, 0xAA, sizeof buf); return printsrv_get_job_list(s, buf, 2496); }, -1, header(1),
         [&] { EXPECT_EQ(bytes(buf, 8), std::string(8, '\xAA')); }},
        {"job list of part of a record", {expect(4), reply(u32le(100) + std::string(100, 'j'))},
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }, -1, header(1), nullptr},
        {"job list cut short", {expect(4), reply(u32le(2496) + jobs.substr(0, 1000)), hang_up()},
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }, -1, header(1), nullptr},
        {"missing printer list", {expect(4), reply(std::string(1, '\0'))},
         [&](int s) { return printsrv_get_printer_list(s, &first, buf, sizeof buf); }, 0, header(2),
         [&] { EXPECT_EQ(first, 0); }},
        {"printer list", {expect(4), reply("I" + u32le(10) + "0123456789")},
         [&](int s) { return printsrv_get_printer_list(s, &first, buf, sizeof buf); }, 10, header(2),
         [&] { EXPECT_EQ(first, 'I'); EXPECT_EQ(bytes(buf, 10), "0123456789"); }},
        {"printer list beyond the room", {expect(4), reply("I" + u32le(600000))},
         [&](int s) { memset(buf, 0xAA, sizeof buf); return printsrv_get_printer_list(s, &first, buf, sizeof buf); },
         -1, header(2), [&] { EXPECT_EQ(buf[0], 0xAA); }},
        {"scanner list", {expect(4), reply("I" + u32le(3) + "abc")},
         [&](int s) { return printsrv_get_scanner_list(s, &first, buf, sizeof buf); }, 3, header(10), nullptr},
        {"put spool file", {expect(4 + 16 + 4 + 1248), reply("\x01")},
         [&](int s) {
             // On the wire this is 1272 bytes: the header, the key with its NUL in 16, the length
             // in 4 and the record of 1248.
             return printsrv_put_spool_file(s, "176543210000042", reinterpret_cast<const uint8_t *>(record.data()),
                                            1248);
         },
         1, header(3) + "176543210000042" + std::string(1, '\0') + u32le(1248) + record, nullptr},
        {"new job key", {expect(4), reply(std::string("176543210000043\0", 16))},
         [&](int s) { return printsrv_new_job_id(s, key); }, 1, header(5),
         [&] { EXPECT_STREQ(key, "176543210000043"); }},
        {"new job key without its NUL", {expect(4), reply(std::string(16, '9'))},
         [&](int s) { return printsrv_new_job_id(s, key); }, 1, header(5),
         [&] { EXPECT_EQ(strlen(key), 15u); }},
        {"cancel a spooler job", {expect(4 + 16), reply(std::string(1, '\0'))},
         [&](int s) { return printsrv_cancel_job(s, "*1-7"); }, 0,
         header(6) + "*1-7" + std::string(12, '\0'), nullptr},
        {"delete a file", {expect(4 + 512), reply("\x01")},
         [&](int s) { return printsrv_delete_file(s, "/tmp/t/.ab12#00.prntemp"); }, 1,
         header(7) + "/tmp/t/.ab12#00.prntemp" + std::string(512 - 23, '\0'), nullptr},
        // Only 0 is a no: another byte answers something else, and the request stays unanswered.
        {"put spool file, a reply out of step", {expect(4 + 16 + 4 + 1248), reply("\x02")},
         [&](int s) {
             return printsrv_put_spool_file(s, "176543210000042", reinterpret_cast<const uint8_t *>(record.data()),
                                            1248);
         },
         -1, header(3) + "176543210000042" + std::string(1, '\0') + u32le(1248) + record, nullptr},
        {"cancel, a reply out of step", {expect(4 + 16), reply("\xff")},
         [&](int s) { return printsrv_cancel_job(s, "176543210000042"); }, -1,
         header(6) + "176543210000042" + std::string(1, '\0'), nullptr},
        {"delete a file, a reply out of step", {expect(4 + 512), reply("I")},
         [&](int s) { return printsrv_delete_file(s, "/tmp/x"); }, -1,
         header(7) + "/tmp/x" + std::string(512 - 6, '\0'), nullptr},
        {"path too long to delete", {},
         [&](int s) { return printsrv_delete_file(s, longpath.c_str()); }, -1, "", nullptr},
        {"profile list",
         {expect(4 + 80), reply(u32le(2) + "Default" + std::string(33, '\0') + u32le(72) + u32le(1700000000) +
                                "Fine" + std::string(36, '\0') + u32le(72) + u32le(0))},
         [&](int s) { return printsrv_get_profile_list(s, "HP 5000,HP-RTL-Model 5xxx", list, 50); }, 2,
         header(11) + "HP 5000,HP-RTL-Model 5xxx" + std::string(80 - 25, '\0'),
         [&] {
             // Each entry is 48 bytes: the name in a field of 40 filled with NULs, then size and
             // time in 4 bytes each. The result counts entries, not bytes, so a count of 51 for a
             // room of 50 fails.
             EXPECT_STREQ(list[0].name, "Default");
             EXPECT_EQ(list[0].size, 72u);
             EXPECT_EQ(list[0].time, 1700000000u);
             EXPECT_STREQ(list[1].name, "Fine");
             EXPECT_EQ(list[1].time, 0u);
         }},
        {"profile list beyond the room", {expect(4 + 80), reply(u32le(51))},
         [&](int s) { return printsrv_get_profile_list(s, "k", list, 50); }, -1,
         header(11) + "k" + std::string(79, '\0'), nullptr},
        {"reply stalls", {expect(4), stall(1200)},
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }, -1, header(1), nullptr},
        {"unknown code, then a command that works",
         {expect(4), expect(4), reply(std::string("176543210000044\0", 16))},
         [&](int s) {
             // The server reads this header and answers nothing, so the client must not wait for a
             // reply here. The next command then gets its own key, which shows that the session is
             // still in step.
             uint8_t h[4];
             printsrv_header_make(h, 15);
             EXPECT_EQ(net_send_all(s, h, 4), 4);
             return printsrv_new_job_id(s, key);
         },
         1, header(15) + header(5), [&] { EXPECT_STREQ(key, "176543210000044"); }},
    };
    // Each row has a server and a connection of its own, so bytes left over from a failed row
    // cannot upset the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer srv(greeted(c.script));
        int s = connect_to(srv);
        EXPECT_EQ(c.call(s), c.result);
        net_close(s);
        // The first four bytes are the greeting, which every connection sends. The socket is
        // closed by now, so the client can add nothing to what is compared.
        EXPECT_EQ(srv.received().substr(4), c.sent);
        // A row with nullptr holds an empty function, and calling that would throw.
        if (c.check)
            c.check();
    }
}

// A reply of bounded size is in whole within the reply time-out, or the call fails as it does
// for a host that never answers: a host that trickles its reply a byte at a time (each byte
// well within the time-out, the whole reply far beyond it) holds no request longer.
TEST(PrintsrvClient, ATricklingReplyFailsAsASilentOneDoes)
{
    // Each trickled byte comes 100 ms after the last, so a limit of 300 ms that began anew with
    // every byte would never run out. The calls fail only if one limit covers the whole reply.
    TimeoutScope t(2000, 300);
    std::string record(1248, 'r');
    std::string entry = "Default" + std::string(33, '\0') + u32le(72) + u32le(0);
    uint8_t buf[4096], first;
    char key[16];
    DirEntry list[50];
    TempDir dir;
    std::string gamut = dir.path + "/p.gamut";

    struct Reply {
        const char *name;
        size_t request;                 // bytes after the greeting
        std::string whole;              // the reply as a healthy host sends it
        size_t head;                    // bytes sent at once before the rest trickles
        std::function<long(int)> call;
    };
    // The heads are chosen so that only a few bytes trickle, yet for far longer than 300 ms. The
    // job list is 4 + 1248 = 1252 bytes, of which 1236 come at once and 16 take about 1.6 seconds;
    // the profile list is 4 + 48 = 52, of which 36 come at once and again 16 are left. The
    // shortest to trickle, the 8 bytes of the gamut head, still take about 0.8 seconds.
    const std::vector<Reply> replies = {
        {"reply byte", 4 + 16, "\x01", 0, [&](int s) { return printsrv_cancel_job(s, "176543210000042"); }},
        {"job key", 4, std::string("176543210000043\0", 16), 0, [&](int s) { return printsrv_new_job_id(s, key); }},
        {"job list", 4, u32le(1248) + record, 1236,
         [&](int s) { return printsrv_get_job_list(s, buf, sizeof buf); }},
        {"printer list", 4, "I" + u32le(10) + "0123456789", 0,
         [&](int s) { return printsrv_get_printer_list(s, &first, buf, sizeof buf); }},
        {"profile list", 4 + 80, u32le(1) + entry, 36,
         [&](int s) { return printsrv_get_profile_list(s, "k", list, 50); }},
        {"gamut head", 144, u32le(1700000000) + u32le(0), 0,
         [&](int s) { return printsrv_get_gamut(s, "f", "n", gamut.c_str()); }},
    };
    for (const Reply &r : replies) {
        for (bool trickling : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (trickling ? ", trickling" : ", silent"));
            // Trickled, the bytes after the head take 100 ms each; a single byte comes late.
            // Silent, the host waits for more of the request until the client hangs up.
            std::vector<FakeStep> script{expect(r.request)};
            // A reply of one byte cannot be spread out, so it comes after 600 ms, twice the
            // time-out.
            if (!trickling)
                script.push_back(expect(1));
            else if (r.whole.size() == 1)
                script.insert(script.end(), {stall(600), reply(r.whole)});
            else
                script.insert(script.end(), {reply(r.whole.substr(0, r.head)), trickle(r.whole.substr(r.head), 100)});
            FakeServer srv(greeted(script));
            int s = connect_to(srv);
            EXPECT_EQ(r.call(s), -1);
            net_close(s);
        }
    }
}

TEST(PrintsrvClient, GamutDownload)
{
    TimeoutScope t(2000, 500);
    TempDir dir;
    // The pattern repeats every 251 bytes, which does not divide the 8192 of a chunk: the second
    // chunk starts with 160 and not with 0, so a chunk lost or stored twice would show.
    std::string body(20000, 0);
    for (size_t i = 0; i < body.size(); i++)
        body[i] = char(i % 251);
    // The head of a gamut reply: the file's time, then the length of the body that follows, 4
    // bytes each.
    std::string head = u32le(1700000000) + u32le(20000);
    std::string target = dir.path + "/p.gamut";
    // The request is 144 bytes, as the scripts expect: the header of 4, a first name in a field of
    // 100 and a second in one of 40, both filled with NULs.
    std::string request = header(4) + "HP,HP-RTL-Standard" + std::string(100 - 18, '\0') + "Fine" +
                          std::string(36, '\0');
    // Runs one download over a connection of its own and checks result and request. The same
    // request is expected each time, whatever the server then answers.
    auto fetch = [&](std::vector<FakeStep> script, const std::string &path, int expect_result) {
        FakeServer srv(greeted(script));
        int s = connect_to(srv);
        EXPECT_EQ(printsrv_get_gamut(s, "HP,HP-RTL-Standard", "Fine", path.c_str()), expect_result);
        net_close(s);
        EXPECT_EQ(srv.received().substr(4, request.size()), request);
    };
    {
        SCOPED_TRACE("chunked body");
        // Pieces of 8192, 8192 and 3616 bytes make up the 20000 of the head.
        fetch({expect(144), reply(head), reply(body.substr(0, 8192)), reply(body.substr(8192, 8192)),
               reply(body.substr(16384))},
              target, 0);
        EXPECT_EQ(read_file(target), body);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, time_t(1700000000)); // the host's time, so it is not fetched again
    }
    {
        SCOPED_TRACE("cut off in the body keeps the old file");
        dir.file("p.gamut", "old");
        // Half of the promised body arrives before the hang-up. The target must not be replaced or
        // cut until the body is complete, or the profile that was there would be lost.
        fetch({expect(144), reply(head + body.substr(0, 10000)), hang_up()}, target, -1);
        EXPECT_EQ(read_file(target), "old");
    }
    {
        SCOPED_TRACE("missing on the host");
        std::string none = dir.path + "/none.gamut";
        // Time and length both zero mean that the host has no such file. That is a result of 0, as
        // for a download, but nothing is created, so a caller who needs the file has to look for
        // it.
        fetch({expect(144), reply(std::string(8, '\0'))}, none, 0);
        EXPECT_NE(access(none.c_str(), F_OK), 0);
    }
    {
        SCOPED_TRACE("unwritable local path: body drained, session usable");
        FakeServer srv(greeted({expect(144), reply(head + body), expect(4),
                                reply(std::string("176543210000045\0", 16))}));
        int s = connect_to(srv);
        // The result 1 tells a local failure from a broken connection, -1. The 20000 bytes still
        // have to be read off the socket, or the next command would take the first 16 of them for
        // its key.
        EXPECT_EQ(printsrv_get_gamut(s, "HP,HP-RTL-Standard", "Fine", (dir.path + "/no/such/p.gamut").c_str()), 1);
        char key[16];
        EXPECT_EQ(printsrv_new_job_id(s, key), 1);
        EXPECT_STREQ(key, "176543210000045");
        net_close(s);
    }
    {
        // A long transfer may outlast the reply time-out while it keeps a pace above the floor.
        SCOPED_TRACE("slow but steady body");
        // The body comes in 20 pieces of 1000 bytes, 100 ms apart: about 2 seconds in all, twice
        // this time-out.
        TimeoutScope slow(2000, 1000);
        TempDir other;
        std::string steady = other.path + "/steady.gamut";
        fetch({expect(144), reply(head), trickle(body, 100, 1000)}, steady, 0);
        EXPECT_EQ(read_file(steady), body);
    }
    {
        // Each byte well within the time-out, but far below the floor of progress: the transfer
        // fails and the old file stays.
        SCOPED_TRACE("body trickling below the floor");
        TimeoutScope slow(2000, 300);
        dir.file("p.gamut", "old");
        // One byte every 20 ms is some 50 bytes a second, and the 100 bytes would need about 2
        // seconds.
        fetch({expect(144), reply(u32le(1700000000) + u32le(100)), trickle(body.substr(0, 100), 20)}, target, -1);
        EXPECT_EQ(read_file(target), "old");
    }
    // No temporary file is left behind.
    EXPECT_EQ(sys_list_dir(dir.path.c_str(), "*", SYS_LIST_DOTNAMES, 2).size(), 1u);
}

TEST(PrintsrvNet, Helpers)
{
    char name[64];
    EXPECT_EQ(net_host_name(name), 1);
    EXPECT_GT(strlen(name), 0u);
    char addr[20];
    EXPECT_EQ(net_local_address(addr), 1);
    EXPECT_STREQ(addr, "127.0.0.1");
    EXPECT_EQ(net_local_address(addr, "127.0.0.1"), 1);
    EXPECT_STREQ(addr, "127.0.0.1");
    {
        SlowResolver resolver(0); // knows no name: no real name server is asked
        EXPECT_EQ(net_local_address(addr, "no-such-host.invalid"), 0);
        EXPECT_STREQ(addr, "127.0.0.1");
    }

    // A send to a closed peer fails instead of killing the process.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    char big[65536] = {};
    EXPECT_EQ(net_send_all(sv[0], big, sizeof big), -1);
    // The closed peer gives an end of file, and fewer bytes than were asked for is a failure, not
    // a short count.
    EXPECT_EQ(net_recv_all(sv[0], big, 1), -1);
    net_close(sv[0]);
}

// Each receive takes what the socket holds and the next one waits: a reply or a transfer that
// comes in many small pieces is read whole, and one whose peer falls silent part way fails once
// the reply time-out has passed, not before.
TEST(PrintsrvNet, PiecesAreReadWholeAndASilencePartWayFails)
{
    // All twenty pieces take about 100 ms, far within the second allowed, so a whole reply fails
    // only if the reading goes wrong.
    TimeoutScope t(2000, 1000);
    struct Case {
        const char *what;
        bool transfer; // net_recv_flow, else net_recv_by
        size_t sent;   // of the 2000 bytes asked for, in pieces of 100 every 5 ms
    };
    const Case cases[] = {
        {"reply in pieces", false, 2000},
        {"reply cut short", false, 1000},
        {"transfer in pieces", true, 2000},
        {"transfer cut short", true, 1000},
    };
    std::string data(2000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i % 251);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        // The thread only sends and leaves its end open, so after the last piece the reader meets
        // silence and not an end of file, which would fail at once.
        std::thread peer([&] {
            for (size_t at = 0; at < c.sent; at += 100) {
                if (send(sv[1], data.data() + at, 100, MSG_NOSIGNAL) != 100)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::string got(data.size(), '\0');
        int64_t start = net_now_ms();
        int r;
        if (c.transfer) {
            NetFlow f;
            // A transfer is told its full size at the start and judged by its progress, while the
            // reply below has one fixed deadline for all its bytes.
            net_flow_start(&f, got.size());
            r = net_recv_flow(sv[0], got.data(), got.size(), &f);
        } else {
            r = net_recv_by(sv[0], got.data(), got.size(), net_reply_deadline());
        }
        int64_t took = net_now_ms() - start;
        // The thread uses the socket and the row by reference, so it has to end before the sockets
        // are closed and the loop moves on.
        peer.join();
        close(sv[0]);
        close(sv[1]);
        if (c.sent == data.size()) {
            EXPECT_EQ(r, int(data.size()));
            EXPECT_EQ(got, data);
        } else {
            // The 1000 bytes that did arrive are not reported: a part counts as a failure. The
            // lower bound leaves 10 ms for rounding of the clock, and the upper one is wide, for a
            // busy machine.
            EXPECT_EQ(r, -1);
            EXPECT_GE(took, 990);
            EXPECT_LT(took, 20000);
        }
    }
}

TEST(PrintsrvNet, SameHostByNameOrAddress)
{
    // Names are answered by the test's name server; address texts never reach it.
    SlowResolver resolver(0);
    // Equal texts are the same host whatever their case, even where no address is known: studio
    // matches STUDIO though this name server knows no name. An empty name matches only another
    // empty one, not localhost. A name that cannot be resolved matches no address.
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"localhost", "127.0.0.1", true},   {"127.0.0.1", "LocalHost", true}, {"studio", "STUDIO", true},
        {"127.0.0.1", "127.0.0.2", false},  {"localhost", "127.0.0.2", false},
        {"no-such-host.invalid", "127.0.0.1", false}, {"", "", true}, {"", "localhost", false},
        {"127.0.0.1", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(net_same_host(c.a, c.b), c.same);
        // The answer must not depend on which name comes first.
        EXPECT_EQ(net_same_host(c.b, c.a), c.same);
    }
    // The count shows that some names above did reach the test's name server. An address text must
    // leave it as it is, which is checked at the end.
    const int names = resolver.here();
    EXPECT_GT(names, 0);
    NetHostAddresses h;
    net_host_resolve("127.0.0.2", &h);
    ASSERT_EQ(h.count, 1);
    char text[20];
    net_address_text(h.address[0], text);
    EXPECT_STREQ(text, "127.0.0.2");
    EXPECT_EQ(resolver.here(), names);
}
