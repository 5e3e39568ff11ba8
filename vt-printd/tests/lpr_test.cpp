// Output channels: files, parallel ports, LPR streaming and LPR transfers of a temporary
// file against a line printer daemon on loopback.
#include "output_fixture.h"
#include "vt-printd/drivers.h"

#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

std::string local_host()
{
    char h[65] = "";
    gethostname(h, 64);
    char clean[32];
    lpr_clean_text(clean, 31, h, " /");
    return clean;
}

// Milliseconds asked of lpr_sleep, in call order. It sits at namespace scope so that functions
// without captures can fill it, and an LprRig empties it when built.
std::vector<int> waits;
int record_wait(int ms)
{
    waits.push_back(ms);
    return 0;
}

// An LPR printer on the fake daemon's port; waits are recorded instead of slept.
struct LprRig : DriverRig {
    // DriverRig's constructor has already set up a file printer, so this only turns it into an LPR
    // one. The 2000 ms reply timeout keeps a silent daemon from holding a test for the usual
    // minute.
    LprRig(int port, const char *host = "127.0.0.1")
    {
        printer.kind = CONN_LPR;
        copy_text(printer.device, sizeof printer.device, host);
        lpr_port = port;
        lpr_sleep = record_wait;
        lpr_reply_timeout_ms = 2000;
        waits.clear();
    }
    // These globals outlive the rig: a hook or flag left behind would change the tests that
    // follow. ~DriverRig runs after this body, so its out_close already sees the restored values.
    ~LprRig()
    {
        lpr_port = 0;
        lpr_sleep = sys_sleep;
        lpr_reply_timeout_ms = 60000;
        lpr_control_file_wanted = lpr_pause_after_send = driver_size_known = false;
    }
    std::string temp_file(const std::string &content)
    {
        std::string p = home.spool + "/lpr.tmp";
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return p;
    }
    std::vector<std::string> log()
    {
        std::vector<std::string> lines;
        std::string text = read_file_bytes(home.spool + "/.vtlpr.log");
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl - start);
            // HH:MM:SS and a space make 9 characters: "12:34:56 Connect OK" becomes "Connect OK".
            // A line of 9 characters or fewer is kept whole.
            lines.push_back(line.size() > 9 ? line.substr(9) : line); // without "%T "
            start = nl + 1;
        }
        return lines;
    }
};

} // namespace

TEST(Lpr, JobCounterRunsFrom101To999AndWraps)
{
    TempHome home;
    struct Case {
        const char *content; // null: no file
        int next;
    };
    // A usable count gives the next number: 500 makes 501. After 999 comes 100, so numbers keep
    // three digits, though a fresh start is 101. A missing, non-numeric, negative or overflowing
    // count starts at 101 too.
    const Case cases[] = {{nullptr, 101}, {"42", 101}, {"100", 101}, {"500", 501}, {"999", 100},
                          {"abc", 101},   {"-5", 101}, {"99999999999999999999", 101}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "missing");
        unlink(".vt-print_job_count");
        if (c.content) {
            FILE *f = fopen(".vt-print_job_count", "w");
            fputs(c.content, f);
            fclose(f);
        }
        EXPECT_EQ(lpr_next_job_number(), c.next);
        EXPECT_EQ(read_file_bytes(home.spool + "/.vt-print_job_count"), std::to_string(c.next));
    }
}

TEST(Lpr, ControlFileBytesAndNoInjectedLines)
{
    TempHome home;
    FILE *f = fopen(".vt-print_job_count", "w");
    fputs("122", f);
    fclose(f);
    job_record_clear(&printd_job);
    // Each line of a control file is a command chosen by its first letter. If the line breaks in
    // this name survived, "UdfA123x" and "lprint" would become commands of their own.
    copy_text(printd_job.job_name, sizeof printd_job.job_name, "studio:Spring\nUdfA123x\nlprint");
    char buffer[LPR_CONTROL_MAX], data_name[LPR_DATA_NAME_MAX];
    int n = LPR_ControlFile(buffer, data_name);
    std::string host = local_host();
    const std::string name = "studio:SpringUdfA123xlprint"; // the line breaks are gone
    std::string control = "J" + name + "\nCA\nH" + host + "\nPUSER\nN" + name + "\nfdfA123" +
                          host + "\nUdfA123" + host + "\n";
    // The announced size counts the control text alone, neither the line that announces it nor the
    // zero byte that ends it. That zero is part of n, so the buffer is compared by length and not
    // as a C string.
    std::string expect = "\002" + std::to_string(control.size()) + " cfA123" + host + "\n" + control;
    expect += '\0';
    EXPECT_EQ(std::string(buffer, size_t(n)), expect);
    EXPECT_EQ(std::string(data_name), "dfA123" + host);
}

TEST(Lpr, StreamingDriversAnnounceExactlyWhatTheySend)
{
    FakeLpd lpd;
    struct Case {
        DriverEntry driver;
        const char *model;
        int dither;
    };
    const Case cases[] = {
        {HPRTL_Driver, "Model 5xxx", 0}, {HPRTL_Driver, "Model 5xxx", 1}, {HPRTL_Driver, "Designjet", 0},
        {HPRTL_Driver, "Designjet", 2},  {HPRTL_Driver, "Mono", 2},       {HPRTL_Driver, "Mono", 3},
        {ENRTL_Driver, "", 1},           {HPPCL5_Driver, "Mono", 0},      {HPPCL5_Driver, "LaserJet", 2},
    };
    // The multiplication scatters the bits, giving rows with little repetition that are still the
    // same for both runs.
    std::string rows = device_rows(37, 5, [](int x, int y) { return uint32_t(x * 7 + y * 1000003) * 2654435761u; });
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " option " << c.dither);
        std::string file_bytes;
        {
            // Rigs share the printer, job and settings globals, so this block ends the file rig,
            // its output already copied, before the LPR rig sets them again.
            DriverRig file_rig;
            file_rig.model(c.model);
            printd_settings.options[1] = uint16_t(c.dither);
            // Both runs start from the same seed, so random numbers drawn by a driver repeat and
            // the two streams can be compared byte for byte.
            sys_srandom(5);
            ASSERT_EQ(file_rig.print(c.driver, 37, 5, rows), 0);
            file_bytes = file_rig.output();
        }
        LprRig rig(lpd.port);
        rig.model(c.model);
        printd_settings.options[1] = uint16_t(c.dither);
        sys_srandom(5);
        ASSERT_EQ(rig.print(c.driver, 37, 5, rows), 0);
        std::lock_guard<std::mutex> g(lpd.m);
        // The data line states the size before any data is sent, and the file run supplies the
        // true figure to check it against. With printer.second left empty, the queue asked for is
        // AUTO.
        EXPECT_EQ(lpd.queue_line, "\002AUTO\n");
        EXPECT_EQ(lpd.data_line, "\003" + std::to_string(file_bytes.size()) + " dfA101" + local_host() + "\n");
        EXPECT_EQ(lpd.data, file_bytes) << "the same stream as to a file";
        unlink(".vt-print_job_count");
    }
}

TEST(Lpr, HeldBytesGoFirstAndAreBounded)
{
    FakeLpd lpd;
    LprRig rig(lpd.port);
    copy_text(rig.printer.second, sizeof rig.printer.second, "plotq");
    // With the size known, out_open gives channel 'B', where writes are held back. LPR_StartStream
    // turns it into 'D', and the held bytes go ahead of the later ones.
    driver_size_known = true;
    ASSERT_EQ(out_open(), 0);
    EXPECT_EQ(out_kind(), 'B');
    std::string head(200, 'h'), body(10000, 'b');
    ASSERT_EQ(out_write(head.data(), head.size()), 0);
    // The caller states only what is still to come. The 200 held bytes are added to the 10000, so
    // the data line reads 10200.
    ASSERT_EQ(LPR_StartStream(10000), 0);
    EXPECT_EQ(out_kind(), 'D');
    ASSERT_EQ(out_write(body.data(), body.size()), 0);
    out_close();
    {
        std::lock_guard<std::mutex> g(lpd.m);
        EXPECT_EQ(lpd.queue_line, "\002plotq\n");
        EXPECT_EQ(lpd.data_line.substr(0, 7), "\00310200 ");
        EXPECT_EQ(lpd.data, head + body);
    }
    // No more than 32 KB may wait for the announcement.
    ASSERT_EQ(out_open(), 0);
    // Without LPR_StartStream the bytes stay held: exactly OUT_HELD_MAX of them fit, and the next
    // single byte fails.
    std::string big(OUT_HELD_MAX, 'x');
    EXPECT_EQ(out_write(big.data(), big.size()), 0);
    EXPECT_EQ(out_write("y", 1), 1);
    out_close();
}

TEST(Lpr, StreamingWaitsForARefusingServerAndFailsOnABadReply)
{
    int port = FakeLpd::closed_port();
    LprRig rig(port);
    std::unique_ptr<FakeLpd> late;
    driver_size_known = true;
    // Refused twice, then the server is there.
    static int *port_p;
    static std::unique_ptr<FakeLpd> *late_p;
    port_p = &port;
    late_p = &late;
    lpr_sleep = [](int ms) {
        waits.push_back(ms);
        // The server appears during the second wait, so the third attempt connects. Both waits are
        // 5000 ms here, whereas LPR_Send doubles its waits.
        if (waits.size() == 2)
            *late_p = std::make_unique<FakeLpd>(*port_p);
        return 0;
    };
    ASSERT_EQ(out_open(), 0);
    EXPECT_EQ(waits, (std::vector<int>{5000, 5000}));
    out_close();
    late.reset();

    FakeLpd refusing;
    refusing.reply = 1;
    lpr_port = refusing.port;
    ASSERT_EQ(out_open(), 0);
    // A server that answers 1 does not make out_open fail; the refusal shows only in the result of
    // LPR_StartStream.
    EXPECT_EQ(LPR_StartStream(10), PRINTD_ROW_WRITE_ERROR);
    out_close();
}

TEST(Lpr, SendTransfersTheFileAndLogsEachStep)
{
    FakeLpd lpd;
    // Port 0 leaves the choice of port to VARONTE_LPD_PORT, set on the next line.
    LprRig rig(0);
    setenv("VARONTE_LPD_PORT", std::to_string(lpd.port).c_str(), 1); // the user's setting
    struct Unset {
        ~Unset() { unsetenv("VARONTE_LPD_PORT"); }
    } unset;
    std::string file = rig.temp_file("hello");
    EXPECT_EQ(LPR_Send(file.c_str()), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), -1) << "the temporary file is removed";
    {
        std::lock_guard<std::mutex> g(lpd.m);
        EXPECT_EQ(lpd.data, "hello");
        EXPECT_EQ(lpd.data_line, "\0035 dfA101" + local_host() + "\n");
        EXPECT_EQ(lpd.control, "") << "no control file unless the driver asks";
    }
    const std::vector<std::string> expect = {
        "Opening socket", "Connect...", "Connect OK", "Requesting for que...", "Requesting for que: write ok!",
        "Requesting for que: read ok!", "Requesting for que: status ok!", " Sending file size... 5",
        "Sending file size: write ok!", "Sending file size: read ok!", "Sending file size: status ok!",
        "Sending data file...", "Data file sent...", "Waiting ACK...", "Waiting ACK: write ok!",
        "Waiting ACK: read ok!", "LPR_Send end"};
    EXPECT_EQ(rig.log(), expect);
    EXPECT_TRUE(waits.empty());
}

TEST(Lpr, SendWithControlFilePauseAndIgnoredAck)
{
    FakeLpd lpd;
    // A non-zero answer after the data file is only logged, and LPR_Send still returns 0. The same
    // kind of answer to the queue request fails the transfer, as SendFailures shows.
    lpd.final_ack = 3;
    LprRig rig(lpd.port);
    copy_text(printd_job.job_name, sizeof printd_job.job_name, "host:design");
    lpr_control_file_wanted = true;
    lpr_pause_after_send = true;
    std::string file = rig.temp_file(std::string(40000, 'z'));
    EXPECT_EQ(LPR_Send(file.c_str()), 0);
    std::lock_guard<std::mutex> g(lpd.m);
    EXPECT_EQ(lpd.data.size(), 40000u);
    EXPECT_EQ(lpd.control.substr(0, 13), "Jhost:design\n");
    EXPECT_EQ(lpd.control_line.substr(0, 1), "\002");
    EXPECT_EQ(waits, std::vector<int>{20000}) << "the pause after the transfer";
    std::vector<std::string> log = rig.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Waiting ACK: status failed (ignored)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Sending control file: status ok!"), log.end());
}

TEST(Lpr, SendBacksOffWhileRefused)
{
    static int port;
    static std::unique_ptr<FakeLpd> late;
    port = FakeLpd::closed_port();
    LprRig rig(port);
    lpr_sleep = [](int ms) {
        waits.push_back(ms);
        // Five attempts fail before the daemon exists and the sixth connects. The waits double
        // from 1000 up to 8000 and stay there, which is why the last two are equal.
        if (waits.size() == 5)
            late = std::make_unique<FakeLpd>(port);
        return 0;
    };
    std::string file = rig.temp_file("abc");
    EXPECT_EQ(LPR_Send(file.c_str()), 0);
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 8000}));
    {
        std::lock_guard<std::mutex> g(late->m);
        EXPECT_EQ(late->data, "abc");
    }
    late.reset();
}

TEST(Lpr, SendFailures)
{
    struct Case {
        const char *name;
        int result;
        const char *status; // the job's status text after it, or null
    };
    // An unknown host gives 1 and a status text, while a dialogue that breaks off gives
    // PRINTD_ROW_WRITE_ERROR. A deleted job counts as success, even when the server refuses
    // connections.
    const Case cases[] = {
        {"no host", 1, "Unknown host"},
        {"server refuses the queue", PRINTD_ROW_WRITE_ERROR, nullptr},
        {"server stalls", PRINTD_ROW_WRITE_ERROR, nullptr},
        {"server hangs up", PRINTD_ROW_WRITE_ERROR, nullptr},
        {"job deleted", 0, nullptr},
        {"refused, job deleted", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLpd lpd;
        std::string name = c.name;
        lpd.reply = name == "server refuses the queue" ? 1 : 0;
        lpd.stall = name == "server stalls";
        lpd.close_after_count = name == "server hangs up";
        int port = name == "refused, job deleted" ? FakeLpd::closed_port() : lpd.port;
        LprRig rig(port, name == "no host" ? "" : "127.0.0.1");
        lpr_reply_timeout_ms = 300;
        // DriverRig leaves printd_spool_name empty. Here it names a spool file that the test never
        // creates, which makes the job look deleted. With the closed port, that is what ends the
        // retries, as no daemon ever comes up there.
        if (name.find("job deleted") != std::string::npos)
            copy_text(printd_spool_name, sizeof printd_spool_name, "deleted.spl");
        std::string file = rig.temp_file(std::string(50000, 'q'));
        EXPECT_EQ(LPR_Send(file.c_str()), c.result);
        EXPECT_EQ(access(file.c_str(), F_OK), -1) << "removed on every path";
        if (c.status) {
            char failed[sizeof printd_job.status];
            printd_failed_status(c.status, failed, sizeof failed);
            EXPECT_STREQ(printd_job.status, failed);
        }
        lpd.stop = true;
    }
}

TEST(OutputChannels, FilesStayInThePrintersFolder)
{
    DriverRig rig;
    ASSERT_EQ(mkdir((rig.home.path + "/sub").c_str(), 0755), 0);
    struct Case {
        const char *output;
        int pages;
        const char *made; // file made in the folder, or null when refused
    };
    // FOLDER stands for the printer's folder. The third path starts with that folder and then
    // climbs out through "..", so comparing the start of the text would not be enough to refuse
    // it. With several pages the number goes before the extension: page 1 of paged.prn is
    // paged#01.prn.
    const Case cases[] = {
        {"plain.prn", 0, "plain.prn"},
        {"FOLDER/full.prn", 0, "full.prn"},
        {"FOLDER/../FOLDER-x/other.prn", 0, nullptr},
        {"../../escape.prn", 0, nullptr},
        {"/tmp/elsewhere.prn", 0, nullptr},
        {"C:\\jobs\\win.prn", 0, nullptr},
        {"paged.prn", 3, "paged#01.prn"},
        {"..", 0, nullptr},
        {"folder/", 0, nullptr},
        {"sub", 0, nullptr}, // a folder of that name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::string output = c.output;
        if (output.rfind("FOLDER", 0) == 0)
            output = rig.home.path + output.substr(6);
        copy_text(printd_job.output_file, sizeof printd_job.output_file, output.c_str());
        printd_job.page_count = uint8_t(c.pages);
        printd_job.current_page = 1;
        int r = out_open();
        if (!c.made) {
            EXPECT_EQ(r, 1);
            continue;
        }
        ASSERT_EQ(r, 0);
        // A size of 0 means the text up to its terminating zero, so all of "data" reaches the
        // file.
        EXPECT_EQ(out_write("data", 0), 0);
        out_close();
        EXPECT_EQ(read_file_bytes(rig.home.path + "/" + c.made), "data");
    }
    // A link planted in the folder is replaced, not followed.
    std::string target = rig.home.path + "/target";
    // The link points at a file that does not exist. Writing through it would create target, so
    // target's absence afterwards shows that link.prn itself was replaced.
    ASSERT_EQ(symlink(target.c_str(), (rig.home.path + "/link.prn").c_str()), 0);
    copy_text(printd_job.output_file, sizeof printd_job.output_file, "link.prn");
    printd_job.page_count = 0;
    ASSERT_EQ(out_open(), 0);
    EXPECT_EQ(out_write("page", 0), 0);
    out_close();
    EXPECT_EQ(access(target.c_str(), F_OK), -1);
    EXPECT_EQ(read_file_bytes(rig.home.path + "/link.prn"), "page");
    // A page that failed leaves the previous file as it was and nothing beside it.
    ASSERT_EQ(out_open(), 0);
    EXPECT_EQ(out_write("half a pa", 0), 0);
    // Called before out_close, this makes the close drop the unfinished page, so link.prn keeps
    // "page".
    out_discard();
    out_close();
    EXPECT_EQ(read_file_bytes(rig.home.path + "/link.prn"), "page");
    EXPECT_EQ(sys_list_dir(rig.home.path.c_str(), "*", SYS_LIST_DOTNAMES, SYS_SORT_NAME).size(), 4u) << "the three pages and the link, no temporary file";
}

// The printer's folder was typed with accented letters: the record holds its Windows-1252
// text, the disk its UTF-8 name. Pages go into that folder, named bare or by their path. A
// record of a version that gave the disk the text's bytes as they were still names the
// folder those bytes name.
TEST(OutputChannels, FolderTypedWithAccentedLettersIsTheOneWritten)
{
    struct Case {
        const char *what, *on_disk;
    };
    // The accented e is C3 A9 in UTF-8 and E9 in Windows-1252. The record holds the same typed
    // text both times; only the folder that exists on disk differs.
    const Case cases[] = {
        {"the text's UTF-8 form", "/D\xC3\xA9signs-\xC3\xA9\xC3\xA0\xC3\xBC"},
        {"the text's own bytes, as kept before", "/D\xE9signs-\xE9\xE0\xFC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DriverRig rig;
        const std::string on_disk = rig.home.path + c.on_disk;
        ASSERT_EQ(mkdir(on_disk.c_str(), 0755), 0);
        const std::string typed = rig.home.path + "/D\xE9signs-\xE9\xE0\xFC";
        ASSERT_LT(typed.size(), sizeof rig.printer.device);
        copy_text(rig.printer.device, sizeof rig.printer.device, typed.c_str());
        for (const std::string &output : {std::string("bare.prn"), on_disk + "/whole.prn"}) {
            SCOPED_TRACE(output);
            copy_text(printd_job.output_file, sizeof printd_job.output_file, output.c_str());
            printd_job.page_count = 0;
            ASSERT_EQ(out_open(), 0);
            EXPECT_EQ(out_write("page", 0), 0);
            out_close();
        }
        EXPECT_EQ(read_file_bytes(on_disk + "/bare.prn"), "page");
        EXPECT_EQ(read_file_bytes(on_disk + "/whole.prn"), "page");
    }
}

TEST(OutputChannels, ConnectionKinds)
{
    DriverRig rig;
    struct Case {
        char kind;
        int open_result;
        int channel;
    };
    // Command pipes and raw sockets are not sent to: their jobs fail instead of printing
    // nothing. System printers print through the system, with its drivers.
    copy_text(printd_job.driver, sizeof printd_job.driver, "Windows");
    const Case cases[] = {{CONN_COMMAND, 1, 0}, {CONN_RAW, 1, 0}, {CONN_SYSTEM, 0, 0}, {CONN_LINUX, 0, 0},
                          {CONN_FILE, 0, 'F'}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        rig.printer.kind = c.kind;
        EXPECT_EQ(out_open(), c.open_result);
        EXPECT_EQ(out_kind(), c.channel);
        if (c.open_result == 0) {
            EXPECT_EQ(out_write("x", 1), 0);
        }
        out_close();
    }
    // System and Linux printers also report channel 0, yet a write after their successful open
    // returns 0. Here the last channel has been closed, and the same write fails.
    EXPECT_EQ(out_write("x", 1), 1) << "nothing open";
}

TEST(OutputChannels, ParallelPortIsExclusive)
{
    DriverRig rig;
    // The port's number less one fills the format: device 2 opens lp1, the only port file made
    // here.
    std::string format = rig.home.path + "/lp%d";
    out_lpt_format = format.c_str();
    rig.printer.kind = CONN_PARALLEL;
    std::string port2 = rig.home.path + "/lp1";
    FILE *f = fopen(port2.c_str(), "w");
    fclose(f);
    struct Case {
        char byte;
        int result;
    };
    // The port may be stored as the byte 2 or as the digit '2', and both open lp1. The bytes 0 and
    // 5 are refused.
    for (Case c : {Case{2, 0}, {'2', 0}, {0, 1}, {5, 1}}) {
        SCOPED_TRACE(int(c.byte));
        rig.printer.device[0] = c.byte;
        rig.printer.device[1] = 0;
        EXPECT_EQ(out_open(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out_lpt_error(), 1) << "no error reported by a port without status";
            EXPECT_EQ(out_write("abc", 0), 0);
        }
        out_close();
    }
    // Two rounds wrote "abc" and the file holds it once, so each open writes from the start.
    EXPECT_EQ(read_file_bytes(port2), "abc");
    // A flock lock belongs to the open file, not to the process, so this second descriptor can
    // play another program. out_open must fail rather than wait for the lock.
    int held = open(port2.c_str(), O_RDWR);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    rig.printer.device[0] = 2;
    EXPECT_EQ(out_open(), 1) << "another program has the port";
    close(held);
    out_lpt_format = "/dev/lp%d";
}
