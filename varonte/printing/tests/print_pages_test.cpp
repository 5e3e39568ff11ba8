// The page images a print renders on this machine go once no job can still need them: printed
// or deleted on a print host that runs on a home of its own (one print server on 127.0.0.1, as
// the README sets a machine up), given up, refused or never sent; an outcome not yet known keeps
// them until it is. A host that answers no to a cancel and keeps the job keeps its pages too.
#include "libs/base/fileio.h"
#include "libs/base/job_submit.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_flow.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/printd.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <vector>

namespace {

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

int grey_page(int phase, ChartParams *p, int *w, int *h)
{
    if (phase == PAGE_SIZE)
        *w = 12, *h = 5;
    if (phase == PAGE_DRAW)
        canvas_fill_rect(p->canvas, 0, 0, 12, 5, 0x808080);
    return 0;
}

PrinterRecord printer(const char *name, char kind, const std::string &device)
{
    PrinterRecord r = make_printer(name, kind, "HP-RTL");
    copy_text(r.device, sizeof r.device, device.c_str());
    copy_text(r.profile, sizeof r.profile, "Plain");
    copy_text(r.papers[0].name, sizeof r.papers[0].name, "Small");
    r.papers[0].width = r.papers[0].height = 20;
    r.dpi = 254;
    return r;
}

// This program as Varonte runs: a home of its own (not the host's), its pages in its process's
// temporary folder, the job-list thread on the printer list written there.
struct Client {
    std::string home;
    explicit Client(int port, const std::vector<PrinterRecord> &printers)
    {
        std::string tmpl = "/tmp/vt-pages-XXXXXX";
        home = mkdtemp(tmpl.data());
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        setenv("VARONTE_HOME", home.c_str(), 1);
        sys_folder_cache_clear();
        const std::string varonte = home + "/data/Varonte";
        EXPECT_EQ(system(("mkdir -p '" + varonte + "'").c_str()), 0);
        write_printer_list(varonte + "/PrinterList", printers);
        char key[PRT_FOLDER_KEY_SIZE];
        for (const PrinterRecord &p : printers) {
            prt_folder_key(&p, key);
            write_plain_profile(varonte + "/gamut/" + key);
        }
        sys_temp_subfolder(("p" + std::to_string(getpid())).c_str());
        prt_page_callbacks[0] = grey_page;
    }
    ~Client()
    {
        prt_list_thread_stop(1);
        prt_host_wait = nullptr;
        prt_page_callbacks[0] = nullptr;
        sys_temp_subfolder("");
        unsetenv("VARONTE_PRINTSRV_PORT");
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
        (void)!system(("rm -rf '" + home + "'").c_str());
    }
    bool connected(const PrinterRecord &p)
    {
        prt_list_thread_start();
        return wait_for([&] { return prt_list_state.load() == 1 && prt_host_slot_of(&p) >= 0; }, 30000);
    }
    // A one-page print of the grey page to p: its result, the page image in *image. A host's
    // file printer writes output (the file the print dialog asks the host for).
    int print(const PrinterRecord &p, std::string *image, const std::string &output = "")
    {
        ChartParams cp{};
        cp.ppmm = 1;
        cp.page_width = 20;
        PrintJobRecord job;
        prt_job_fill(&job, &p, "Plain", 1, "rose.dzn");
        copy_text(job.output_file, sizeof job.output_file, output.c_str());
        *image = prt_temp_output_name();
        EXPECT_NE(image->find(home + "/temp/Mirelon/p"), std::string::npos) << *image;
        return prt_print_run(&p, &job, &cp, image->c_str());
    }
};

// The states and status texts of a spool folder's jobs, for a failure's message.
std::string spool_text(const std::string &spool)
{
    std::string text;
    for (const DirItem &item : sys_list_dir(spool.c_str(), "*.spl", 0, 0)) {
        const std::string &name = item.name;
        PrintJobRecord j;
        if (read_job(spool + "/" + name, &j))
            text += name + ": state " + std::to_string(j.state) + " " + j.status + "\n";
    }
    return text;
}

std::vector<PrintJobRecord> jobs_now()
{
    prt_jobs_poll_now();
    prt_jobs_lock();
    std::vector<PrintJobRecord> v(prt_jobs, prt_jobs + prt_job_count);
    prt_jobs_unlock();
    return v;
}

} // namespace

// The README's one machine: the print host's kvtnetd on its own home serves 127.0.0.1 alone, and
// the user's Varonte on another home prints to it. A page that printed goes, deleted through
// the host's server; so does the page of a job deleted from the queue while it waited.
TEST(PrintPages, OnAHostOfItsOwnHomeAPrintedOrDeletedJobLeavesNoPageImage)
{
    const int port = test_free_port();
    PrintHostHome host("127.0.0.1", port, "/tmp/vt-pages-host-XXXXXX");
    Reaper reaper; // the host's daemons collected before its home goes
    const PrinterRecord remote = printer("Generic File Output", CONN_REMOTE, "127.0.0.1");
    PrinterRecord there = printer("Generic File Output", CONN_FILE, host.path + "/out");
    write_printer_list(host.varonte + "/PrinterList", {there});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(host.varonte + "/gamut/" + key));
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file(host.path + "/kvtnetd.err");
    Client client(port, {remote});
    ASSERT_TRUE(client.connected(remote));

    std::string printed;
    ASSERT_EQ(client.print(remote, &printed, host.path + "/out/rose.prn"), PRINT_DONE);
    EXPECT_TRUE(wait_for([&] { return files_in(host.path + "/out") == 1 && spooled_states(host.spool).empty(); },
                         60000))
        << spool_text(host.spool) << read_file(host.path + "/kvtnetd.err");
    EXPECT_TRUE(wait_for([&] { return !exists(printed); }, 30000)) << printed << " left after it printed";

    // The printer busy: the job waits, and is deleted from the queue.
    char lock_name[100];
    printd_lock_name(there.name, lock_name, sizeof lock_name);
    const int busy = open((host.spool + "/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    std::string waiting;
    ASSERT_EQ(client.print(remote, &waiting, host.path + "/out/rose.prn"), PRINT_DONE);
    std::vector<PrintJobRecord> jobs;
    ASSERT_TRUE(wait_for([&] { return (jobs = jobs_now()).size() == 1; }, 30000));
    EXPECT_TRUE(exists(waiting));
    char slot_host[63];
    prt_host_slot_name(jobs[0].host_slot, slot_host);
    EXPECT_EQ(prt_host_job_delete(slot_host, &jobs[0]), 1);
    EXPECT_TRUE(spooled_states(host.spool).empty());
    EXPECT_FALSE(exists(waiting)) << waiting << " left after its job was deleted";
    close(busy);
}

// A print to a host behind a gate (127.0.0.3 in front of the host's server on 127.0.0.2) that
// ends without a job: given up on the sending box while a reply is held (the host answering again
// once it was given up), refused, sent to a host that is not there, or lost on its way (not known
// at once: it may be queued). Its page goes once the outcome is known.
TEST(PrintPages, APrintThatBecameNoJobLeavesNoPageImageOnceThatIsKnown)
{
    enum Way { GIVEN_UP_SENDING, GIVEN_UP_NO_ANSWER, REFUSED, NO_HOST, LOST };
    struct Case {
        const char *name;
        Way way;
        int result;
    };
    const Case cases[] = {
        {"Cancel while the upload's reply is held", GIVEN_UP_SENDING, PRINT_CANCELLED},
        {"Cancel while the host does not answer", GIVEN_UP_NO_ANSWER, PRINT_CANCELLED},
        {"a printer the host does not have", REFUSED, PRINT_REFUSED},
        {"a host that is not there", NO_HOST, PRINT_SUBMIT_FAILED},
        {"the upload lost on its way", LOST, PRINT_UNCONFIRMED},
    };
    // A settling looks often, and for long enough that a busy machine's reconnection fits.
    job_settle_pause_ms = 100;
    job_settle_tries = 600;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int port = test_free_port();
        PrintHostHome host("127.0.0.2", port, "/tmp/vt-pages-host-XXXXXX");
        Reaper reaper;
        const PrinterRecord remote = printer("Remote B", CONN_REMOTE, "127.0.0.3");
        const PrinterRecord unknown = printer("Unknown", CONN_REMOTE, "127.0.0.3");
        const PrinterRecord absent = printer("Absent", CONN_REMOTE, "127.0.0.4");
        // The host's printer is kept busy: its jobs wait there.
        write_printer_list(host.varonte + "/PrinterList", {printer("Remote B", CONN_LPR, "127.0.0.1")});
        BusyPrinter busy(printer_lock_file(host.spool, "Remote B"));
        ASSERT_TRUE(busy.busy());
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        PrintHostDaemon netd(host);
        ReplyGate gate("127.0.0.3", "127.0.0.2", port);
        ASSERT_TRUE(gate.listening());
        ASSERT_TRUE(print_host_serving("127.0.0.3", 30000));
        Client client(port, {remote, unknown, absent});
        ASSERT_TRUE(client.connected(remote));
        ASSERT_TRUE(client.connected(unknown));
        job_submit_notices();

        const int held = c.way == GIVEN_UP_SENDING ? PRINTSRV_PUT_SPOOL : PRINTSRV_NEW_JOB_ID;
        std::vector<std::thread> sending;
        if (c.way == GIVEN_UP_SENDING || c.way == GIVEN_UP_NO_ANSWER) {
            gate.hold(held);
            // The sending box: Cancel once the held request reached the host; the withdrawal's
            // wait then sees the host answer again.
            prt_host_wait = [&, calls = 0](std::function<void()> work) mutable {
                if (calls++ == 0) {
                    sending.emplace_back(std::move(work));
                    EXPECT_TRUE(wait_for([&] { return gate.seen(held) > 0; }, 30000));
                    return int(PRT_WAIT_GIVEN_UP);
                }
                gate.release(held);
                work();
                return int(PRT_WAIT_ENDED);
            };
        }
        if (c.way == LOST)
            gate.cut(PRINTSRV_PUT_SPOOL);
        const PrinterRecord &to = c.way == REFUSED ? unknown : c.way == NO_HOST ? absent : remote;
        std::string image;
        EXPECT_EQ(client.print(to, &image), c.result);
        if (c.way == REFUSED || c.way == NO_HOST) {
            EXPECT_FALSE(exists(image)) << "left at once";
        }
        EXPECT_TRUE(job_submit_wait(60000));
        for (std::thread &t : sending)
            t.join();
        EXPECT_TRUE(spooled_states(host.spool).empty());
        EXPECT_FALSE(exists(image)) << image << " left once the print was known to be no job";
        EXPECT_FALSE(exists(prt_page_record_path(image.c_str()))) << "its host's record left";
        job_submit_notices();
    }
    job_settle_pause_ms = 5000;
    job_settle_tries = 12;
}

// A host that answers no to a cancel and keeps the job (its spool file could not be deleted):
// the delete is not done, and the job's page images stay for it, where a job the host let go
// has its images deleted, also when the host ended the connection before its reply (asked
// again, it no longer has the job).
TEST(PrintPages, ADeleteTheHostDidNotCarryOutKeepsThePages)
{
    struct Case {
        const char *what;
        bool keeps, reply_lost;
    };
    for (const Case &c : {Case{"deleted", false, false}, Case{"kept", true, false},
                          Case{"deleted, the reply lost", false, true}}) {
        SCOPED_TRACE(c.what);
        const bool keeps = c.keeps;
        const int port = test_free_port();
        TestHost host("127.0.0.1", port);
        Client client(port, {});
        prt_list_thread_start();
        ASSERT_TRUE(wait_for([] { return prt_host_count.load() > 0 && prt_host_slots[0].socket.load() != 0; }, 30000));
        PrintJobRecord job = make_job("P", prt_temp_output_name().c_str());
        copy_text(job.key, sizeof job.key, "100000000000007");
        copy_text(job.raster_host, sizeof job.raster_host, "127.0.0.1");
        job.delete_images = 1;
        host.add_job(job);
        host.keep_on_cancel(keeps);
        if (c.reply_lost)
            host.lose_cancel_reply();
        std::vector<PrintJobRecord> jobs;
        ASSERT_TRUE(wait_for([&] { return (jobs = jobs_now()).size() == 1; }, 30000));
        char slot_host[63];
        prt_host_slot_name(jobs[0].host_slot, slot_host);
        EXPECT_EQ(prt_host_job_delete(slot_host, &jobs[0]), keeps ? PRT_HOST_KEPT : 1);
        const std::vector<std::string> log = host.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "cancel 100000000000007");
        const bool deleted = std::find(log.begin(), log.end(), "delete " + std::string(job.image_path)) != log.end();
        EXPECT_EQ(deleted, !keeps);
        EXPECT_EQ(host.jobs().size(), keeps ? 1u : 0u);
    }
}

namespace {

// Where the name "printhost" leads: the last byte of a 127.0.0.x address.
std::atomic<int> printhost_at{2};

int printhost_lookup(const char *name, NetHostAddresses *out)
{
    if (strcmp(name, "printhost") != 0)
        return 0;
    out->address[0] = htonl(0x7F000000u | uint32_t(printhost_at.load()));
    out->count = 1;
    return 1;
}

} // namespace

// A host that ended the connection before its reply to a delete is asked again where its slot's
// connection reached it, not by its name looked up anew: a name that leads elsewhere by then
// reaches another host, whose keys may be the same, and its list says nothing of this job. The
// host kept the job: the delete is told as not done, and the pages stay.
TEST(PrintPages, ADeleteWhoseReplyWasLostIsAskedAgainWhereItsHostWasReached)
{
    const int port = test_free_port();
    TestHost here("127.0.0.1", port), first("127.0.0.2", port), other("127.0.0.3", port);
    printhost_at = 2;
    net_set_resolve_hook(printhost_lookup);
    const PrinterRecord remote = printer("Remote", CONN_REMOTE, "printhost");
    Client client(port, {remote});
    ASSERT_TRUE(client.connected(remote));
    PrintJobRecord job = make_job("P", prt_temp_output_name().c_str());
    copy_text(job.key, sizeof job.key, "100000000000007");
    job.delete_images = 1;
    first.add_job(job);
    std::vector<PrintJobRecord> jobs;
    ASSERT_TRUE(wait_for([&] { return (jobs = jobs_now()).size() == 1; }, 30000));
    first.keep_on_cancel();
    first.lose_cancel_reply();
    printhost_at = 3;
    EXPECT_EQ(prt_host_job_delete("printhost", &jobs[0]), PRT_HOST_KEPT);
    net_set_resolve_hook(nullptr);
    const std::vector<std::string> asked = first.log();
    EXPECT_EQ(asked, std::vector<std::string>(2, "cancel 100000000000007"));
    EXPECT_TRUE(other.log().empty());
    EXPECT_TRUE(here.log().empty()) << "the pages deleted";
}

namespace {

int wide_page_width;
int wide_page(int phase, ChartParams *p, int *w, int *h)
{
    if (phase == PAGE_SIZE)
        *w = wide_page_width, *h = 5;
    if (phase == PAGE_DRAW)
        canvas_fill_rect(p->canvas, 0, 0, wide_page_width, 5, 0x808080);
    return 0;
}

} // namespace

// A print tiled over several sheets that ends before its job is sent (the rendering cancelled,
// or more pages than a job can name) leaves no page image, nor the name they were made after.
TEST(PrintPages, APrintEndedBeforeItsJobWasSentLeavesNoPageImage)
{
    struct Case {
        const char *name;
        int width; // 17 pixels a sheet
        bool cancel;
        int result;
    };
    const Case cases[] = {
        {"cancelled while it renders", 40, true, PRINT_CANCELLED},
        {"300 sheets", 17 * 300, false, PRINT_TOO_MANY_PAGES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client client(test_free_port(), {});
        const PrinterRecord remote = printer("Remote", CONN_REMOTE, "127.0.0.3");
        prt_page_callbacks[0] = wide_page;
        wide_page_width = c.width;
        prt_render_progress.step = c.cancel ? +[](int) { return false; } : nullptr;
        ChartParams cp{};
        cp.ppmm = 1;
        cp.page_width = 20;
        cp.tiling = 1;
        PrintJobRecord job;
        prt_job_fill(&job, &remote, "Plain", 1, "rose.dzn");
        const std::string image = prt_temp_output_name();
        EXPECT_EQ(prt_print_run(&remote, &job, &cp, image.c_str()), c.result);
        prt_render_progress = RenderProgress{};
        const std::string folder = image.substr(0, image.rfind('/'));
        EXPECT_TRUE(sys_list_dir(folder.c_str(), "*.prntemp", SYS_LIST_DOTNAMES, 0).empty());
        EXPECT_TRUE(sys_list_dir(folder.c_str(), "*.prnhost", SYS_LIST_DOTNAMES, 0).empty());
    }
}

namespace {

// The record beside a page image, as a later run reads it; false when there is none.
bool page_record(const std::string &image, PageHostRecord *rec)
{
    uint8_t raw[PAGE_HOST_RECORD_SIZE + 1];
    const long n = file_read_prefix(prt_page_record_path(image.c_str()).c_str(), raw, sizeof raw, true);
    return n >= 0 && page_host_record_read(raw, size_t(n), rec);
}

// The one page image of this process's temporary folder ("" unless there is exactly one).
std::string the_page_image()
{
    const std::string folder = sys_special_folder(SYS_FOLDER_TEMP);
    const std::vector<DirItem> pages = sys_list_dir(folder.c_str(), "*.prntemp", SYS_LIST_DOTNAMES, 0);
    return pages.size() == 1 ? folder + "/" + pages[0].name : "";
}

} // namespace

// Beside a page image its record says where its job went, written before the job goes out: the
// host as the printer list names it, the key the host issued, and the address and port the
// connection reached it at; a run that ends while it sends leaves no page of an unknown host.
// The record's bytes are its layout.
TEST(PrintPages, APagesRecordSaysWhereItsJobWentBeforeTheJobGoesOut)
{
    const int port = test_free_port();
    TestHost host("127.0.0.2", port);
    const PrinterRecord remote = printer("Remote", CONN_REMOTE, "127.0.0.2");
    Client client(port, {remote});
    ASSERT_TRUE(client.connected(remote));
    host.hold_uploads();
    std::string image;
    std::atomic<int> result{-99};
    std::thread sending([&] { result = client.print(remote, &image); });
    ASSERT_TRUE(wait_for([&] { return host.waiting() >= 1; }, 30000));
    const std::string page = the_page_image();
    ASSERT_FALSE(page.empty());
    PageHostRecord rec;
    ASSERT_TRUE(page_record(page, &rec));
    EXPECT_EQ(rec.state, PAGE_SENT);
    EXPECT_STREQ(rec.host, "127.0.0.2");
    EXPECT_STREQ(rec.key, "100000000000099");
    std::vector<uint8_t> raw;
    ASSERT_TRUE(file_read_all(prt_page_record_path(page.c_str()).c_str(), 1000, &raw));
    std::string expected("VPH2\1\0\0\0", 8);
    expected += std::string("127.0.0.2") + std::string(64 - 9, '\0');
    expected += std::string("100000000000099") + std::string(1, '\0');
    expected += std::string("\x7f\0\0\x02", 4) + char(port & 0xFF) + char(port >> 8) + std::string(2, '\0');
    EXPECT_EQ(std::string(raw.begin(), raw.end()), expected);
    host.release();
    sending.join();
    ASSERT_EQ(result.load(), PRINT_DONE);
    EXPECT_EQ(image, page);
}
