// The vt-printd program as kvtnetd and the printer manager start it: the starter, the lock
// between two daemons of one printer, and a preview served on pipes.
#include "printd_fixtures.h"
#include "program_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

// Gives the exit status, or -100 when the program could not be started. One that outlasts
// timeout_ms is killed and collected, and the caller still gets -1. A program that itself ends
// with -1 shows as 255, so the two cases stay apart.
int run_printd(std::vector<const char *> args, int timeout_ms = 20000)
{
    std::string program = bin_program("vt-printd");
    args.push_back(nullptr);
    intptr_t pid = sys_spawn(program.c_str(), args.data());
    if (pid <= 0)
        return -100;
    int rc = sys_process_wait(pid, timeout_ms);
    if (rc == -1) {
        kill(pid_t(pid), SIGKILL);
        sys_process_wait(pid, 5000);
    }
    return rc;
}

TEST(PrintdProgram, StarterStartsOneDaemonPerLocalPrinter)
{
    TempHome home;
    // Declared after home and so destroyed before it: the daemons are collected while their folder
    // still exists.
    Reaper reaper;
    const std::string list = home.varonte() + "/PrinterList";
    EXPECT_EQ(run_printd({}), 0) << "no printer list";
    FILE *f = fopen(list.c_str(), "wb");
    fwrite("I\0\0", 1, 3, f);
    fclose(f);
    EXPECT_EQ(run_printd({}), 255) << "a short list ends with -1";
    EXPECT_EQ(run_printd({"-s"}), 255) << "every role loads the list first";
    // The remote printer comes first, so the starter has to go past it to reach Plotter A.
    write_printer_list(list, {make_printer("Remote", CONN_REMOTE), make_printer("Plotter A")});
    EXPECT_EQ(run_printd({"-s"}), 0);
    EXPECT_EQ(run_printd({}), 0);
    // The daemons outlive the starter, so the spool is looked at only after they have ended; 0
    // means that none had to be killed.
    EXPECT_EQ(reaper.collect(20000), 0);
    EXPECT_EQ(access((home.spool + "/Plotter_A").c_str(), F_OK), 0) << "the daemon of Plotter A ran";
    EXPECT_EQ(access((home.spool + "/Remote").c_str(), F_OK), -1) << "no daemon for a remote printer";
    EXPECT_EQ(run_printd({"Nobody"}), 0) << "a printer that is not configured";
}

TEST(PrintdProgram, ASecondDaemonOfAPrinterLeavesEverythingAlone)
{
    TempHome home;
    write_printer_list(home.varonte() + "/PrinterList", {make_printer("Plotter A")});
    const std::string lock = home.spool + "/Plotter_A";
    // A flock belongs to the open file description. The daemon opens the file anew and meets the
    // lock, and O_CLOEXEC keeps it from inheriting this description.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string job = home.spool + "/1000000000.spl";
    write_job(job, make_job("Plotter A", "/nowhere.tif"));
    std::string before = read_file_bytes(job);
    EXPECT_EQ(run_printd({"Plotter A"}), 0);
    EXPECT_EQ(read_file_bytes(job), before);
    close(fd);
}

TEST(PrintdProgram, PreviewIsServedOnPipes)
{
    TempHome home;
    const std::string image = home.path + "/preview.dzn";
    TestImage t;
    t.width = 8;
    t.height = 4;
    t.palette = {0x0000FF, 0xFF0000};
    t.ways = {{"Red", {0xFF0000, 0x00FF00}, {}}};
    // Index 0 in the four left columns and 1 in the others; colourway 1 turns these into 0xFF0000
    // and 0x00FF00.
    t.pixel = [](int x, int) { return uint32_t(x >= 4); };
    ASSERT_TRUE(write_image(image, t));
    write_printer_list(home.varonte() + "/PrinterList", {make_printer("Plotter A")});
    PrintJobRecord j = make_job("Plotter A", image.c_str());
    j.paper_width = 100; // 1000 x 1000 pixels at 254 dpi
    j.paper_height = 100;
    j.size_height = 2;
    uint8_t rec[JOB_RECORD_SIZE + 8];
    job_record_write(&j, rec);
    int32_t box[2] = {200, 100}; // s = 10: 100 x 100 pixels
    memcpy(rec + JOB_RECORD_SIZE, box, 8);

    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the ends it gets as stdin and stdout. If it also held
    // in[1], it could not see its input end.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    SysSpawnOptions o;
    o.stdin_fd = in[0];
    o.stdout_fd = out[1];
    const char *args[] = {"-p", nullptr};
    std::string program = bin_program("vt-printd");
    intptr_t pid = sys_spawn_opts(program.c_str(), args, &o);
    close(in[0]);
    // While this copy of the writing end is open, the read loop below gets no end of file.
    close(out[1]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(in[1], rec, sizeof rec), ssize_t(sizeof rec));
    close(in[1]);
    std::string got;
    char buf[65536];
    ssize_t n;
    // Emptied before the wait, so the child cannot hang on a full pipe.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    close(out[0]);
    EXPECT_EQ(sys_process_wait(pid, 20000), 0);
    ASSERT_EQ(got.size(), 8u + 100u * 100u * 4u);
    EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t *>(got.data())), 100u);
    EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t *>(got.data()) + 4), 100u);
    // Colourway 1 in screen order B, G, R: red on the left half, green on the right.
    EXPECT_EQ(got.substr(8, 3), std::string("\x00\x00\xFF", 3));
    // Pixel 99 is the last of the first row: its bytes start at 8 + 396 = 404.
    EXPECT_EQ(got.substr(8 + 99 * 4, 3), std::string("\x00\xFF\x00", 3));
}

} // namespace
