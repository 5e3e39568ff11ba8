// The job loop: selection over the spool folder, counters carried from run to run, holds and
// deletions by clients while a page prints, failure rows, the lock and the checks on what a
// job may name.
#include "fake_raster_host.h"
#include "printd_fixtures.h"
#include "vt-printd/driver.h"
#include "vt-printd/outchan.h"
#include "vt-printd/raster_stream.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>

namespace {

// A driver that receives every row and records it; hooks let a test act as a client.
struct FakeDriver {
    // Answer to DRIVER_SETUP. A value other than 0 is a message row: 7 makes the job fail with
    // that row's text.
    int setup_result = 0;
    int page_result = 0;
    // This flag and the next reach the daemon only through its globals, which fake_driver sets
    // during setup.
    bool printer_copies = false;
    bool document = false;
    std::vector<int> commands;
    // Runs after the row's progress report, so a hook that reads the spool file sees the
    // percentage of that same row.
    std::function<void(int)> on_row;
    std::vector<std::string> rows;
} fake;

// The status the daemon is expected to write for a reason. The buffer has the size of the record's
// field, so a long reason is cut at the same place.
std::string failed(const char *reason)
{
    char out[sizeof PrintJobRecord::status];
    printd_failed_status(reason, out, sizeof out);
    return out;
}

int fake_driver(int command)
{
    fake.commands.push_back(command);
    if (command == DRIVER_SETUP) {
        copies_by_printer = fake.printer_copies;
        document_mode = fake.document;
        return fake.setup_result;
    }
    // The other commands are only recorded and answered with 0.
    if (command != DRIVER_PRINT_PAGE && command != DRIVER_PRINT_DOCUMENT_PAGE)
        return 0;
    for (int y = 0; y < raster_height; y++) {
        // Passes a failed row on as PRINTD_ROW_READ_ERROR, without recording it or calling the
        // hook.
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        fake.rows.emplace_back(reinterpret_cast<char *>(printd_row.data()), size_t(raster_width) * 4);
        printd_report_progress(nullptr, y, raster_height);
        if (fake.on_row)
            fake.on_row(y);
        // Asked after the hook, so the row in which a hook deletes the job is still counted.
        if (printd_job_cancelled())
            break;
    }
    return fake.page_result;
}

// A daemon that is loaded, locked and started for "Plotter A". The home is the first member and is
// therefore destroyed last, after the destructor body has closed the output and released the lock.
struct LoopTest : ::testing::Test {
    TempHome home;
    FakeRasterHost host;
    PrinterRecord printer = make_printer("Plotter A");
    LoopTest()
    {
        // The printer's folder is the temporary home. Output files of the jobs must lie in it to
        // be accepted.
        copy_text(printer.device, sizeof printer.device, home.path.c_str());
        fake = FakeDriver{};
        driver_override = fake_driver;
        // No waiting between retries in the tests; the destructor puts 10000 back.
        printd_retry_ms = 0;
        // "Plotter A" is second in the list, so it has to be found by name and not by position.
        write_printer_list(home.varonte() + "/PrinterList", {make_printer("Other"), printer});
        EXPECT_EQ(printd_load_printers(), 1);
        EXPECT_EQ(printd_lock_printer("Plotter A"), 1);
        EXPECT_EQ(printd_daemon_start("Plotter A"), 1);
        // Comes after the start because the profile folder is named by printd_folder_key, which
        // must already belong to this printer.
        EXPECT_TRUE(write_plain_profile(home.varonte() + "/gamut/" + printd_folder_key));
    }
    ~LoopTest() override
    {
        out_close();
        printd_lock_printer(nullptr);
        driver_override = nullptr;
        printd_retry_ms = 10000;
    }
    // A job that passes the daemon's checks as it stands; the tests change single fields to make
    // it fail.
    PrintJobRecord job(const char *image = "/pages/name.tif")
    {
        PrintJobRecord j = make_job("Plotter A", image);
        copy_text(j.output_file, sizeof j.output_file, (home.path + "/out.prn").c_str());
        return j;
    }
    std::string spool(const char *name) { return home.spool + "/" + name; }
    // One pass of the daemon. The code starts at -7, so an exit that leaves it unset fails the
    // check for 0.
    int pass()
    {
        int code = -7;
        int r = printd_daemon_pass(&code);
        if (r == PRINTD_PASS_EXIT) {
            EXPECT_EQ(code, 0);
        }
        return r;
    }
};

// Job 5 carries the state under test. Everything sorted before it has to be passed over: another
// printer's job, states 4 and 7, a hidden file and a file too short for a record. Job 6 is ready
// behind it, so PRINTD_FIND_NONE shows that job 5 blocks the queue instead of being skipped.
TEST_F(LoopTest, SelectionTakesThePrintersOldestJobOrStops)
{
    struct Case {
        int state;
        bool taken;
    };
    // States 0 to 3 are taken; 5, 6, 8 and 9 stop the search.
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {5, false},
                          {6, false}, {8, false}, {9, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(system(("rm -f '" + home.spool + "'/*.spl '" + home.spool + "'/.*.spl").c_str()), 0);
        PrintJobRecord j = job();
        PrintJobRecord other = make_job("Other", "/x");
        write_job(spool("0000000001.spl"), other);
        j.state = 4;
        write_job(spool("0000000002.spl"), j);
        j.state = 7;
        write_job(spool("0000000003.spl"), j);
        j.state = 0;
        write_job(spool(".0000000000.spl"), j);
        FILE *f = fopen(spool("0000000004.spl").c_str(), "wb");
        fwrite("short", 1, 5, f);
        fclose(f);
        j.state = uint8_t(c.state);
        // The capital extension must be recognised too. The rm above doesn't match it, but each
        // round overwrites this file.
        write_job(spool("0000000005.SPL"), j);
        j.state = 0;
        write_job(spool("0000000006.spl"), j);
        // Emptied so that a name left from the round before can't satisfy the check below.
        printd_spool_name[0] = 0;
        EXPECT_EQ(printd_find_job("Plotter A"), c.taken ? PRINTD_FIND_TAKEN : PRINTD_FIND_NONE);
        if (c.taken) {
            EXPECT_STREQ(printd_spool_name, "0000000005.SPL");
        }
    }
    // The hidden file doesn't match these patterns and stays, so the next search also shows that
    // it's ignored when alone.
    ASSERT_EQ(system(("rm -f '" + home.spool + "'/*.spl '" + home.spool + "'/*.SPL").c_str()), 0);
    EXPECT_EQ(printd_find_job("Plotter A"), PRINTD_FIND_NONE) << "empty spool folder";
    // Names are ordered without regard to case: "a" before "B".
    PrintJobRecord j = job();
    // In byte order "B" would come before "a" and the ready job would be taken. Without regard to
    // case, "a" comes first and its state 5 stops the search.
    j.state = 5;
    write_job(spool("a.spl"), j);
    j.state = 0;
    write_job(spool("B.spl"), j);
    EXPECT_EQ(printd_find_job("Plotter A"), PRINTD_FIND_NONE);
}

// Each pass prints one copy and asks for a restart, with the count kept in the spool file. With 3
// copies, the first two passes leave current_copy at 1 and 2 and the third deletes the file. When
// the printer makes the copies, the first pass already finishes the job.
TEST_F(LoopTest, CopiesAreCountedOnePerRun)
{
    for (bool printer_copies : {false, true}) {
        SCOPED_TRACE(printer_copies ? "the printer makes the copies" : "one copy per run");
        fake = FakeDriver{};
        fake.printer_copies = printer_copies;
        PrintJobRecord j = job();
        j.copies = 3;
        write_job(spool("1000000000.spl"), j);
        int runs = 0;
        while (pass() == PRINTD_PASS_RESTART) {
            runs++;
            PrintJobRecord now;
            // The file can't be read once the job is finished. That run is already counted, so the
            // total below includes it.
            if (!read_job(spool("1000000000.spl"), &now)) {
                break;
            }
            EXPECT_EQ(now.current_copy, runs);
            EXPECT_EQ(now.state, JOB_QUEUED);
            EXPECT_STREQ(now.status, "");
            // Ends the loop if the job never finishes.
            ASSERT_LT(runs, 5);
        }
        EXPECT_EQ(runs, printer_copies ? 1 : 3);
        EXPECT_EQ(access(spool("1000000000.spl").c_str(), F_OK), -1) << "finished job deleted";
        // The fake host's page has 4 rows: 12 rows for three runs, 4 for one.
        EXPECT_EQ(fake.rows.size(), size_t(4 * runs));
        EXPECT_EQ(pass(), PRINTD_PASS_EXIT);
    }
}

// Without document mode a pass prints one page, so three pages take three runs. The page number
// goes in front of the extension: name.tif becomes name#00.tif to name#02.tif.
TEST_F(LoopTest, PagesPrintInTurnAndTheirImagesAreDeleted)
{
    for (int del : {1, 0}) {
        SCOPED_TRACE(del);
        // A new host for each round, so that its lists of pages and deletions start empty.
        FakeRasterHost fresh;
        PrintJobRecord j = job();
        j.page_count = 3;
        j.delete_images = uint8_t(del);
        write_job(spool("1000000001.spl"), j);
        int runs = 0;
        // runs grows inside the assertion, which both counts the passes and ends an endless loop.
        while (pass() == PRINTD_PASS_RESTART)
            ASSERT_LT(++runs, 5);
        EXPECT_EQ(runs, 3);
        const std::vector<std::string> pages = {"/pages/name#00.tif", "/pages/name#01.tif", "/pages/name#02.tif"};
        EXPECT_EQ(fresh.pages(), pages);
        // The name the pages were made after goes with the last of them.
        std::vector<std::string> gone = pages;
        gone.push_back("/pages/name.tif");
        EXPECT_EQ(fresh.deleted(), del ? gone : std::vector<std::string>{});
    }
}

// In document mode one pass prints all three pages, so two copies take two passes, and the page
// counter has to be back at 0 between them.
TEST_F(LoopTest, ADocumentPrintsAllPagesInOneRunPerCopy)
{
    fake.document = true;
    PrintJobRecord j = job();
    j.page_count = 3;
    j.copies = 2;
    j.delete_images = 1;
    write_job(spool("1000000009.spl"), j);
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    PrintJobRecord now;
    ASSERT_TRUE(read_job(spool("1000000009.spl"), &now));
    EXPECT_EQ(now.current_page, 0) << "the next copy starts at the first page again";
    EXPECT_EQ(now.current_copy, 1);
    // The second copy still needs the images, so none may be deleted after the first.
    EXPECT_TRUE(host.deleted().empty());
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    EXPECT_EQ(access(spool("1000000009.spl").c_str(), F_OK), -1);
    const std::vector<std::string> pages = {"/pages/name#00.tif", "/pages/name#01.tif", "/pages/name#02.tif"};
    // Three pages for each of two copies.
    EXPECT_EQ(host.pages().size(), 6u);
    std::vector<std::string> gone = pages;
    gone.push_back("/pages/name.tif");
    EXPECT_EQ(host.deleted(), gone);
    // Command 4 comes three times, once per page; the others come once in each run. The whole
    // sequence is repeated for the second copy.
    const std::vector<int> run = {1, 3, 4, 4, 4, 5};
    std::vector<int> both = run;
    both.insert(both.end(), run.begin(), run.end());
    EXPECT_EQ(fake.commands, both);
}

// A copy count of 0 prints once. A job without a page count uses the image's own name, with no #00
// added, and that name is deleted only once.
TEST_F(LoopTest, SingleImageWithoutCopyCountPrintsOnce)
{
    PrintJobRecord j = job("/pages/one.tif");
    j.copies = 0;
    j.delete_images = 1;
    write_job(spool("1000000002.spl"), j);
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    EXPECT_EQ(access(spool("1000000002.spl").c_str(), F_OK), -1);
    EXPECT_EQ(host.pages(), std::vector<std::string>{"/pages/one.tif"});
    EXPECT_EQ(host.deleted(), std::vector<std::string>{"/pages/one.tif"});
}

// A client changes the state in the spool file while the daemon prints. The daemon's later writes
// of progress and counters must keep that state.
TEST_F(LoopTest, AHoldDuringThePageIsKept)
{
    PrintJobRecord j = job();
    j.copies = 2;
    write_job(spool("1000000003.spl"), j);
    // An ASSERT in here leaves only the hook, not the test, and the page goes on printing.
    fake.on_row = [&](int y) {
        PrintJobRecord now;
        ASSERT_TRUE(read_job(spool("1000000003.spl"), &now));
        if (y == 0) {
            EXPECT_EQ(now.state, JOB_PRINTING);
            EXPECT_STREQ(now.status, "Printing: 0%");
            now.state = JOB_HELD; // a client holds the job
            write_job(spool("1000000003.spl"), now);
        } else {
            EXPECT_EQ(now.state, JOB_HELD);
            // The last of the 4 rows counts as 100%: rows 1, 2 and 3 give 33, 66 and 100.
            EXPECT_EQ(std::string(now.status), "Printing: " + std::to_string(y * 100 / 3) + "%");
        }
    };
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    PrintJobRecord now;
    ASSERT_TRUE(read_job(spool("1000000003.spl"), &now));
    EXPECT_EQ(now.state, JOB_HELD);
    // The page was still finished: its progress text is cleared and the copy counted, but the
    // state remains the client's.
    EXPECT_STREQ(now.status, "");
    EXPECT_EQ(now.current_copy, 1);
    EXPECT_EQ(pass(), PRINTD_PASS_EXIT) << "a held job blocks the queue";
}

// The daemon reads the spool file again while printing. A record cut to 10 bytes must not replace
// the job it holds in memory, and after the page it writes the whole record back from there.
TEST_F(LoopTest, ATornSpoolRecordIsNotAdopted)
{
    PrintJobRecord j = job();
    j.copies = 2;
    write_job(spool("1000000004.spl"), j);
    fake.on_row = [&](int y) {
        if (y == 0) {
            ASSERT_EQ(truncate(spool("1000000004.spl").c_str(), 10), 0); // a rewrite in progress
        }
    };
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    PrintJobRecord now;
    ASSERT_TRUE(read_job(spool("1000000004.spl"), &now));
    EXPECT_STREQ(now.image_path, "/pages/name.tif");
    EXPECT_EQ(now.copies, 2);
    EXPECT_EQ(now.current_copy, 1);
}

TEST_F(LoopTest, RasterFailureRowStopsTheJobWithoutCountingIt)
{
    // A width of 0 marks a failure, and the height then gives the message row, here 13.
    host.width = 0;
    host.height = 13;
    PrintJobRecord j = job();
    write_job(spool("1000000005.spl"), j);
    EXPECT_EQ(pass(), PRINTD_PASS_AGAIN);
    PrintJobRecord now;
    ASSERT_TRUE(read_job(spool("1000000005.spl"), &now));
    EXPECT_EQ(now.state, JOB_ERROR);
    EXPECT_EQ(std::string(now.status), failed("Paper size too small"));
    // The failed copy isn't counted, so it's printed when the job is released.
    EXPECT_EQ(now.current_copy, 0);
    // The job in error stays in the queue and blocks it, so the next pass has nothing to print.
    EXPECT_EQ(pass(), PRINTD_PASS_EXIT);
    // A row past the table becomes row 1: the job is passed over.
    host.height = 200;
    // Puts the failed job back in the queue, as a client would to release it.
    now.state = JOB_QUEUED;
    write_job(spool("1000000005.spl"), now);
    EXPECT_EQ(pass(), PRINTD_PASS_AGAIN);
    ASSERT_TRUE(read_job(spool("1000000005.spl"), &now));
    EXPECT_EQ(now.state, JOB_SKIPPED);
    // A skipped job gets the bare message, without the words that failed() adds about the waiting
    // queue.
    EXPECT_STREQ(now.status, msg_text(132));
}

// The raster fails before a row arrives. What an earlier job wrote to the same output file must
// survive, and no temporary file may remain beside it.
TEST_F(LoopTest, AFailedPageLeavesTheEarlierOutputFile)
{
    driver_override = nullptr; // the HP-RTL driver writes to the job's output file
    const std::string out = home.path + "/out.prn";
    FILE *f = fopen(out.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("earlier output", f);
    fclose(f);
    host.width = 0;
    host.height = 13;
    write_job(spool("1000000010.spl"), job());
    EXPECT_EQ(pass(), PRINTD_PASS_AGAIN);
    EXPECT_EQ(read_file_bytes(out), "earlier output");
    // grep returns 1 only when nothing matched, 0 for a match and 2 for an error, so the test
    // insists on exactly 1. ls prints bare names, so the /tmp in the home's own path doesn't
    // count.
    ASSERT_EQ(system(("ls -A '" + home.path + "' | grep -q tmp; test $? -eq 1").c_str()), 0)
        << "no temporary file left";
}

// The spool file disappears during row 1. None of the daemon's later writes, of progress, status
// or counters, may create it again, though a second copy was still due.
TEST_F(LoopTest, AJobDeletedWhilePrintingIsNeverRecreated)
{
    PrintJobRecord j = job();
    j.delete_images = 1;
    j.copies = 2;
    write_job(spool("1000000006.spl"), j);
    fake.on_row = [&](int y) {
        if (y == 1)
            unlink(spool("1000000006.spl").c_str());
    };
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    // Rows 0 and 1 of the 4; the deletion is noticed right after the hook of row 1.
    EXPECT_EQ(fake.rows.size(), 2u) << "the driver stops at the deletion";
    EXPECT_EQ(access(spool("1000000006.spl").c_str(), F_OK), -1);
    EXPECT_EQ(pass(), PRINTD_PASS_EXIT);
    EXPECT_EQ(access(spool("1000000006.spl").c_str(), F_OK), -1);
    // The images are still removed from the raster host, the job's own image name last.
    std::vector<std::string> d = host.deleted();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), "/pages/name.tif");
}

// A failed job holds up its printer's queue, and its status says what frees it.
TEST_F(LoopTest, FailuresBeforePrintingAreWrittenIntoTheJob)
{
    struct Case {
        const char *what;
        std::function<void(PrintJobRecord &)> set;
        int setup_result;
        int pass_result;
        int state;
        std::string text;
    };
    // Each case spoils one field of a valid job. Failures of the raster host or the output file
    // end the daemon with PRINTD_PASS_EXIT; the others give PRINTD_PASS_AGAIN. The first case also
    // turns off the fake driver, so that the driver name is really looked up.
    const Case cases[] = {
        {"unknown driver", [](PrintJobRecord &j) { copy_text(j.driver, 80, "Teletype"), driver_override = nullptr; }, 0,
         PRINTD_PASS_AGAIN, 6, "Driver not found"},
        {"profile name leaving the folder", [](PrintJobRecord &j) { copy_text(j.profile, 41, "../Plain"); }, 0,
         PRINTD_PASS_AGAIN, 6, msg_text(773)},
        {"profile without settings", [](PrintJobRecord &j) { copy_text(j.profile, 41, "Glossy"); }, 0,
         PRINTD_PASS_AGAIN, 6, msg_text(773)},
        {"driver setup row 7", [](PrintJobRecord &) {}, 7, PRINTD_PASS_AGAIN, 6, msg_text(138)},
        {"raster host outside the allow-list", [](PrintJobRecord &j) { copy_text(j.raster_host, 20, "203.0.113.9"); }, 0,
         PRINTD_PASS_EXIT, 6, msg_text(193)},
        {"raster host not an address", [](PrintJobRecord &j) { copy_text(j.raster_host, 20, "evil.example"); }, 0,
         PRINTD_PASS_EXIT, 6, msg_text(193)},
        {"paper of 0 mm", [](PrintJobRecord &j) { j.paper_height = 0; }, 0, PRINTD_PASS_AGAIN, 6,
         "Paper size too small"},
        {"output file outside the printer's folder", [](PrintJobRecord &j) { copy_text(j.output_file, 256, "/tmp/x.prn"); },
         0, PRINTD_PASS_EXIT, 6, msg_text(142)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.setup_result = c.setup_result;
        // Set again in each round, before c.set, because the first case clears it.
        driver_override = fake_driver;
        PrintJobRecord j = job();
        c.set(j);
        // The same file name each time: the new job replaces the failed one, which would otherwise
        // block the queue.
        write_job(spool("1000000007.spl"), j);
        EXPECT_EQ(pass(), c.pass_result);
        PrintJobRecord now;
        ASSERT_TRUE(read_job(spool("1000000007.spl"), &now));
        EXPECT_EQ(now.state, c.state);
        EXPECT_EQ(std::string(now.status), failed(c.text.c_str()));
        // All these checks come before the raster host is asked for a page.
        EXPECT_TRUE(host.pages().empty());
    }
}

// A file printer whose folder cannot take the job's file: the failed job's status names that
// folder, and why when there is room, whole in the field with the words that the queue waits.
TEST_F(LoopTest, AFolderThatCannotTakeTheFileIsNamedInTheStatus)
{
    // This folder is never created, so opening the output file in it must fail.
    const std::string folder = home.path + "/gone";
    copy_text(printer.device, sizeof printer.device, folder.c_str());
    // The printer list was already read by the fixture. Load and start are repeated for the new
    // device to take effect, and the profile is written for the folder key that is then in force.
    write_printer_list(home.varonte() + "/PrinterList", {make_printer("Other"), printer});
    ASSERT_EQ(printd_load_printers(), 1);
    ASSERT_EQ(printd_daemon_start("Plotter A"), 1);
    ASSERT_TRUE(write_plain_profile(home.varonte() + "/gamut/" + printd_folder_key));
    PrintJobRecord j = job();
    // A bare name, which is looked for in the printer's folder.
    copy_text(j.output_file, sizeof j.output_file, "out.prn");
    write_job(spool("1000000007.spl"), j);
    EXPECT_EQ(pass(), PRINTD_PASS_EXIT);
    PrintJobRecord now;
    ASSERT_TRUE(read_job(spool("1000000007.spl"), &now));
    EXPECT_EQ(now.state, JOB_ERROR);
    // With an empty reason only the fixed words about the waiting queue are left; the status has
    // to end with them.
    const std::string status = now.status, words = failed("");
    EXPECT_NE(status.find("/gone"), std::string::npos) << status;
    EXPECT_EQ(status.substr(status.size() - words.size()), words);

    // The reason as the field holds it: a short folder with the system's reason, a long one
    // alone, and one longer than the room by its end.
    const size_t room = sizeof now.status - 1 - words.size();
    // room is what the field has left after its terminator and the fixed words. fits has exactly
    // that length; over is room + 15 long, so 18 characters go from its front and "..." brings it
    // back to room.
    const std::string fits(room, 'f'), over = "/" + std::string(room + 10, 'o') + "/end";
    struct Case { std::string folder; std::string reason; };
    // The second folder fills the room exactly, which leaves no space for the system's reason. The
    // last one is UTF-8 and comes out with one byte per letter: C3 A9 becomes E9 and C3 B4 becomes
    // F4.
    const Case cases[] = {
        {"/srv/out", "/srv/out: " + std::string(strerror(EROFS))},
        {"/" + fits.substr(1), "/" + fits.substr(1)},
        {over, "..." + over.substr(over.size() - (room - 3))},
        {"/D\xC3\xA9p\xC3\xB4t", "/D\xE9p\xF4t: " + std::string(strerror(EROFS))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        // The error number is passed in, so the folders needn't exist.
        const std::string reason = printd_folder_failure(c.folder.c_str(), EROFS);
        EXPECT_EQ(reason, c.reason);
        // Shows that the shortened reason fits: the status is the reason and the fixed words with
        // nothing cut.
        EXPECT_EQ(failed(reason.c_str()), reason + words);
    }
}

TEST_F(LoopTest, PagePrintsThroughTheHpRtlDriverIntoThePrintersFile)
{
    driver_override = nullptr;
    PrintJobRecord j = job();
    write_job(spool("1000000008.spl"), j);
    EXPECT_EQ(pass(), PRINTD_PASS_RESTART);
    std::string out = read_file_bytes(home.path + "/out.prn");
    // The fake page is 3 x 4 pixels of bytes 0, 1, 2, ...: with the square matrix only row 1
    // (pixels 1 and 2 of every ink) and row 2 (yellow of pixel 2) make dots.
    std::string golden = std::string("\033%-12345X@PJL JOB NAME = \"\"\n@PJL SET PALETTESOURCE = SOFTWARE\n"
                                     "@PJL SET RENDERMODE = COLOR\n@PJL SET COLORSPACE = DEVICERGB\n"
                                     "@PJL SET COLORSPACE = DEVICE\n@PJL SET RENDERINTENT = COLORIMETRIC\n"
                                     "@PJL SET PRINTAREA = INKEDAREA\n@PJL SET RESOLUTION = 254\n"
                                     "\033%1BBP5,1;INSC;PS 400,400;IW;QL0;\033%1A\033&a1N\033*v6W") +
                         std::string("\x00\x00\x03\x08\x08\x08", 6) +
                         "\033*v0a255b255c4I\033*v255a0b255c2I\033*v255a255b0c1I\033*v255a0b0c3I"
                         "\033*v0a255b0c5I\033*v0a0b255c6I\033*v0a0b0c7I\033*v255a255b255c0I"
                         "\033*r3S\033*t254R\033*b0M\033*r1A";
    // The leftmost pixel is the highest bit: 0x60 is 0110 0000, pixels 1 and 2, and 0x20 is pixel
    // 2 alone. Three pixels fit in one byte per ink.
    const uint8_t rows[4][3] = {{0, 0, 0}, {0x60, 0x60, 0x60}, {0x20, 0, 0}, {0, 0, 0}}; // Y, M, C
    // Each row is sent as three planes; V sends a plane and W sends the last one and ends the row.
    for (const auto &r : rows)
        golden += std::string("\033*b1V") + char(r[0]) + "\033*b1V" + char(r[1]) + "\033*b1W" + char(r[2]);
    golden += "\033*rC\033%1BPG;\033%-12345X@PJL EOJ\r\n";
    // Compared as std::string because the output contains zero bytes, at which a C string
    // comparison would stop.
    EXPECT_EQ(out, golden);
}

// flock belongs to the open file, not to the process, so a second open here conflicts with the
// daemon's lock just as another process would.
TEST_F(LoopTest, OneDaemonPerPrinter)
{
    EXPECT_EQ(access(spool("Plotter_A").c_str(), F_OK), 0) << "lock file named after the printer";
    int fd = open(spool("Plotter_A").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "held by this daemon";
    printd_lock_printer(nullptr);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "released";
    EXPECT_EQ(printd_lock_printer("Plotter A"), 0) << "held by another";
    // Closing the only descriptor of that open file releases its lock, so the daemon can take it
    // again.
    close(fd);
    EXPECT_EQ(printd_lock_printer("Plotter A"), 1);
    char name[100];
    // Slash, colon, the byte E9 and the space each become an underscore, hence two in a row before
    // "d". The space also ends the hex escape, which would otherwise swallow the "d".
    printd_lock_name("a/b:c\xE9 d", name, sizeof name);
    EXPECT_STREQ(name, "a_b_c__d");
}

// The lock is taken before the printer is looked up, so a start that fails has to give it back.
TEST(PrintdStart, PrinterNotInTheListEndsTheDaemon)
{
    TempHome home;
    write_printer_list(home.varonte() + "/PrinterList", {make_printer("A")});
    ASSERT_EQ(printd_load_printers(), 1);
    ASSERT_EQ(printd_lock_printer("Z"), 1);
    EXPECT_EQ(printd_daemon_start("Z"), 0);
    EXPECT_EQ(printd_lock_printer("Z"), 1) << "the lock was released";
    printd_lock_printer(nullptr);
    EXPECT_EQ(printd_daemon_start("a"), 0) << "names compare with case";
}

// No profile is written in this home, so HP-RTL has no settings to load and gives 0. The drivers
// "Windows" and "MacOSX" give 1 without any. The printer named "Linux lab plotter" shows that the
// driver field decides, not the name.
TEST(PrintdStart, SettingsAreSkippedOnlyForSystemDrivers)
{
    TempHome home;
    struct Case {
        const char *name, *driver;
        int loaded;
    } cases[] = {{"Linux lab plotter", "HP-RTL", 0}, {"Office", "Windows", 1}, {"Mac", "MacOSX", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_printer_list(home.varonte() + "/PrinterList", {make_printer(c.name, CONN_FILE, c.driver)});
        ASSERT_EQ(printd_load_printers(), 1);
        ASSERT_EQ(printd_daemon_start(c.name), 1);
        // Set directly, as no pass runs here to read a job from the spool.
        printd_job = make_job(c.name, "/x");
        EXPECT_EQ(printd_load_profile_settings(), c.loaded);
    }
}

// Dots are mm * dpi / 25.4, rounded down: 100 mm at 300 dpi is 1181.1 and gives 1181, 50 mm is
// 590.55 and gives 590. A resolution of 0 counts as 300.
TEST(PrintdStart, JobGeometry)
{
    struct Case {
        int dpi, w_mm, h_mm;
        bool ok;
        int dpi_used, w, h;
    } cases[] = {
        {0, 100, 50, true, 300, 1181, 590},
        {254, 10, 1, true, 254, 100, 10},
        {720, 1, 1, true, 720, 28, 28},
        {2880, 65535, 10, false, 2880, 0, 0},
        {300, 0, 10, false, 300, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi * 1000 + c.w_mm);
        printd_job = make_job("P", "/x");
        printd_job.dpi = uint16_t(c.dpi);
        printd_job.paper_width = uint16_t(c.w_mm);
        printd_job.paper_height = uint16_t(c.h_mm);
        EXPECT_EQ(printd_job_geometry(), c.ok);
        // Checked for refused jobs too: the resolution is set even then, while both page sizes are
        // 0.
        EXPECT_EQ(printd_dpi, c.dpi_used);
        EXPECT_EQ(printd_page_width, c.w);
        EXPECT_EQ(printd_page_height, c.h);
    }
}

TEST(PrintdStart, RasterHostsFollowThePrintServersAllowList)
{
    struct Case {
        const char *host, *settings;
        bool ok;
    } cases[] = {
        {"127.0.0.1", "", true},
        {"", "", true},
        {"localhost", "Port 1\n", true},
        {"203.0.113.9", "", false},
        {"192.168.1.7", "Allow 192.168.1.0/24\n", true},
        {"192.168.2.7", "Allow 192.168.1.0/24\n", false},
        {"192.168.2.7", "# Allow all\nAllow 10.0.0.0/8\n", false},
        {"10.1.2.3", "allow ALL\n", true},
        {"::1", "Allow ::1\n", true},
        {"evil.example", "Allow all\n", false},
        {"127.0.0.1", "Allow 10.0.0.0/8\n", false},
        {"127.0.0.1", "Allow @LOCAL\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.settings);
        EXPECT_EQ(printd_host_allowed_by(c.host, c.settings), c.ok);
    }
}

} // namespace

// Every reason a job fails for, in every shipped language, fits the job's status field whole,
// and so do the words that tell that the queue waits and where it is freed.
TEST(PrintdStatus, AFailedJobsStatusIsWholeInEveryLanguage)
{
    // The message files are read from this folder, so here the variable is required, while
    // TempHome can do without it.
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    for (const char *file : {"vt-msgs", "locales/vt-msgs.en", "locales/vt-msgs.it"}) {
        SCOPED_TRACE(file);
        FILE *f = fopen((std::string(bin) + "/" + file).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Replaces the loaded messages, so each msg_text below answers in the language of this
        // file.
        ASSERT_EQ(msg_parse(f), 0);
        fclose(f);
        std::vector<std::string> reasons = {msg_text(142), msg_text(193), msg_text(773)};
        // Adds the table's rows that end in JOB_ERROR. Rows with another state are left out, as
        // their text isn't wrapped by the failure format.
        for (int row = 0; row < PRINTD_MESSAGE_ROWS; row++)
            if (printd_message_state(row) == JOB_ERROR)
                reasons.push_back(printd_message_text(row));
        // The failure format, with %s where the reason goes; the text after it starts at at + 2.
        const std::string format = msg_text(1021);
        const size_t at = format.find("%s");
        ASSERT_NE(at, std::string::npos);
        for (const std::string &reason : reasons) {
            SCOPED_TRACE(reason);
            ASSERT_FALSE(reason.empty());
            // Equality with the full text shows that nothing was cut: a status too long for the
            // field would come out shorter.
            EXPECT_EQ(failed(reason.c_str()), format.substr(0, at) + reason + format.substr(at + 2));
        }
        // A reason too long for the field is cut: the rest stays whole.
        const std::string cut = failed(std::string(200, 'r').c_str());
        // The field is filled to its last byte before the terminator, so the reason loses no more
        // than it has to.
        EXPECT_EQ(cut.size(), sizeof PrintJobRecord::status - 1);
        EXPECT_EQ(cut.substr(cut.size() - (format.size() - at - 2)), format.substr(at + 2));
    }
    // Loads the normal messages again for the tests that follow, as the loop leaves the last
    // language in place.
    msg_load_from(bin);
}
