// Output job files: layout, numbering, writing and the "-sep" command-line job.
#include "varonte/printing/output_job.h"

#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "libs/base/tests/refuse_links.h"
#include "libs/base/tests/test_util.h"
#include "platform/ufx/ufx.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A small design with `layers` colour layers, or a plain PNG when layers is 0.
void write_image(const std::string &path, int layers)
{
    // The mode decides the kind of file: with layers it is opened as a design, otherwise as a
    // plain image. A failed ASSERT in this helper returns from the helper alone, and the calling
    // test goes on.
    UfxHandle o = UFX_Open(path.c_str(), layers ? "w,dzn" : "w");
    ASSERT_TRUE(o);
    // The image description has to be complete before UFX_WriteInfo, and the pixel lines follow
    // it.
    UfxImageInfo *in = o->info;
    in->width = 4;
    in->height = 2;
    in->x_res = in->y_res = 10;
    in->colors = 2;
    // Two colours at four bytes each. The buffer comes from UFX_Alloc and is handed over through
    // the info, so it is not freed here.
    in->palette = static_cast<uint8_t *>(UFX_Alloc(8));
    memset(in->palette, 255, 8);
    in->layer_count = layers;
    if (layers) {
        in->layers = static_cast<UfxLayer *>(UFX_Alloc(size_t(layers) * sizeof(UfxLayer)));
        for (int j = 0; j < layers; j++)
            in->layers[j].tones = 2;
    }
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    // Palette indices, each below the two colours declared above.
    uint16_t row[4] = {0, 1, 1, 0};
    for (int y = 0; y < 2; y++)
        ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);
}

// Lists dot names as well, so a hidden temporary file left in the folder shows up in the count.
std::vector<std::string> job_names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const DirItem &e : sys_list_dir(folder.c_str(), "*", SYS_LIST_FILES | SYS_LIST_DOTNAMES, SYS_SORT_NAME))
        if (e.name != "." && e.name != "..")
            names.push_back(e.name);
    return names;
}

} // namespace

TEST(OutputJob, RecordKeepsItsByteLayout)
{
    // Starts from zero so that the whole-struct comparison below also covers the fields this test
    // does not set.
    OutputJobRecord r{};
    r.state = OUTJOB_FAILED;
    strcpy(r.status_text, "status");
    strcpy(r.base_name, "design.dzn");
    // Uses the third entry rather than the first, so that a wrong entry size shows as well as a
    // wrong start.
    r.entries[2].enabled = 1;
    r.entries[2].raster_on = 1;
    r.entries[2].spread_on = 1;
    r.entries[2].spread[5] = 125;
    strcpy(r.entries[2].raster_name, "Round.efx");
    strcpy(r.image_path, "/home/u/design.dzn");
    strcpy(r.output_folder, "/home/u/out");
    // Four different bytes show the byte order: the lowest, 4, must land at 7512 and the highest,
    // 1, at 7515.
    r.out_width = 0x01020304;
    r.out_height = -2;
    r.flags = OUTJOB_COVERAGE | OUTJOB_STEP_REPEAT;
    r.spread_end_percent = 75;
    r.spread_kernel = 1;
    strcpy(r.output_ext, "tif");
    r.min_ink = 7;
    r.out_opt1 = 2;
    r.out_opt2 = 3;

    uint8_t b[OUTJOB_RECORD_SIZE];
    outjob_record_write(&r, b);
    EXPECT_EQ(b[0], 3);
    EXPECT_STREQ(reinterpret_cast<char *>(b + 1), "status");
    EXPECT_STREQ(reinterpret_cast<char *>(b + 101), "design.dzn");
    // Entries start at 201, after the state byte and two texts of 100 bytes, and take 140 bytes
    // each, so the third starts at 481.
    const uint8_t *e = b + 201 + 140 * 2;
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 1);
    EXPECT_EQ(e[3], 1);
    EXPECT_EQ(e[4 + 5], 125);
    EXPECT_STREQ(reinterpret_cast<const char *>(e + 100), "Round.efx");
    EXPECT_STREQ(reinterpret_cast<char *>(b + 6921), "/home/u/design.dzn");
    EXPECT_STREQ(reinterpret_cast<char *>(b + 7221), "/home/u/out");
    EXPECT_EQ(b[7512], 4);
    EXPECT_EQ(b[7515], 1);
    EXPECT_EQ(get_i32le(b + 7516), -2);
    // Both flags together give 3, so their bit values are part of the file format.
    EXPECT_EQ(b[7521], 3);
    EXPECT_EQ(b[7522], 75);
    EXPECT_EQ(b[7523], 1);
    EXPECT_STREQ(reinterpret_cast<char *>(b + 7524), "tif");
    EXPECT_EQ(b[7563], 7);
    EXPECT_EQ(b[7564], 2);
    EXPECT_EQ(b[7565], 3);

    // Left uninitialised on purpose of the check: the reader has to fill every field itself.
    OutputJobRecord back;
    outjob_record_read(b, &back);
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);

    // Texts that fill their field read back terminated.
    memset(b + 1, 'x', 100);
    // The extension field has 39 bytes, from 7524 up to the minimum ink at 7563. Filled
    // completely, it must read back as 38 characters and a terminator.
    memset(b + 7524, 'y', 39);
    outjob_record_read(b, &back);
    EXPECT_EQ(strlen(back.status_text), 99u);
    EXPECT_EQ(strlen(back.output_ext), 38u);

    // A radius past the dialog's limit is read as the limit.
    b[201 + 140 * 2 + 4 + 7] = 255;
    outjob_record_read(b, &back);
    EXPECT_EQ(back.entries[2].spread[7], OUTJOB_MAX_SPREAD);
    EXPECT_EQ(back.entries[2].spread[5], 125);
}

TEST(OutputJob, NumbersFollowTheHighestJobAndIgnoreStrayNames)
{
    TempDir d;
    EXPECT_EQ(outjob_next_number(d.path.c_str()), 0);
    d.file("00000007.vto");
    d.file("00000041.VTO");
    d.file("abc.vto");
    d.file("zzzzzzzz.vto");
    // The upper-case extension counts, the names that are not numbers do not, and the gap between
    // 7 and 41 is not filled: 41 + 1 = 42.
    EXPECT_EQ(outjob_next_number(d.path.c_str()), 42);
}

TEST(OutputJob, SubmitsWholeFilesThatNeverReplaceAnother)
{
    OutputJobRecord r{};
    strcpy(r.base_name, "a.dzn");
    // Submitters racing for the same number each get a file of their own, in a spool folder
    // without hard links too.
    for (int refused : {0, EPERM}) {
        SCOPED_TRACE(refused);
        RefuseLinks links(refused);
        TempDir d;
        d.file("00000003.vto", "existing");
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; i++)
            threads.emplace_back([&] { EXPECT_EQ(outjob_submit_to(d.path.c_str(), &r, false), 0); });
        for (auto &t : threads)
            t.join();
        std::vector<std::string> names = job_names(d.path);
        // The existing file and eight jobs. A tenth name would be a leftover, and a missing one
        // would mean that two submitters shared a number.
        ASSERT_EQ(names.size(), 9u) << "no temporary file is left behind";
        EXPECT_EQ(read_file(d.at("00000003.vto")), "existing");
        // Numbering goes on after the existing 3, so eight submitters must take 4 to 11 without a
        // gap, in whatever order they ran.
        for (int i = 4; i <= 11; i++) {
            char name[32];
            snprintf(name, sizeof name, "%08d.vto", i);
            std::string bytes = read_file(d.at(name));
            ASSERT_EQ(bytes.size(), size_t(OUTJOB_RECORD_SIZE)) << name;
            EXPECT_STREQ(bytes.c_str() + 101, "a.dzn");
        }
    }
    TempDir d;
    EXPECT_EQ(outjob_submit_to((d.path + "/missing/deeper").c_str(), &r, false), -1);
    // A daemon that cannot be started is told apart from a job not written: the job waits.
    ASSERT_NE(access(outjob_daemon_path().c_str(), F_OK), 0) << "no output daemon beside the tests";
    // Cleared so that the ENOENT checked below has to come from this call.
    errno = 0;
    EXPECT_EQ(outjob_submit_to(d.path.c_str(), &r, true), OUTJOB_DAEMON_NOT_STARTED);
    EXPECT_EQ(errno, ENOENT);
    // The job file stays in the folder although no daemon was started.
    EXPECT_EQ(job_names(d.path).size(), 1u);
}

// Run by ProgramsThatEndAreReaped from a copy of this test program whose folder holds a
// stand-in vt-outputd: that writes its process number and ends at once, and the
// submitting process must not keep it as a zombie.
TEST(OutputJob, DISABLED_DaemonChild)
{
    ScratchHome home;
    const std::string pid_file = std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) + "/daemon.pid";
    OutputJobRecord r{};
    ASSERT_EQ(outjob_submit_to(home.path.c_str(), &r, true), 0);
    int pid = test_read_pid(pid_file);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test_process_gone(pid)) << "vt-outputd " << pid << " left as a zombie";
}

// The output daemon a job starts is waited for once it ends.
TEST(OutputJob, ProgramsThatEndAreReaped)
{
    char exe[4096];
    // readlink adds no terminator, so one byte is kept back for the zero written at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // A folder beside this program (a hard link needs the same disk): its copy and the stand-in.
    std::string folder = std::string(exe, size_t(strrchr(exe, '/') - exe)) + "/reap-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    // Built after mkdtemp, which replaces the XXXXXX in the folder name in place.
    const std::string copy = folder + "/printrec_test", daemon = folder + "/vt-outputd";
    ASSERT_EQ(link(exe, copy.c_str()), 0) << strerror(errno);
    write_file(daemon, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/daemon.pid\"\n");
    chmod(daemon.c_str(), 0700);
    // Both flags are needed, as the filter alone does not run a disabled test. Keep the filter in
    // step with the test's name: gtest also ends with 0 when nothing matches.
    const char *argv[] = {"--gtest_also_run_disabled_tests", "--gtest_filter=OutputJob.DISABLED_DaemonChild",
                          nullptr};
    intptr_t child = sys_spawn(copy.c_str(), argv);
    ASSERT_GT(child, 0);
    // The child's exit code carries its test result, so 0 is expected.
    EXPECT_EQ(sys_process_wait(child, -1), 0);
    for (const char *name : {"/printrec_test", "/vt-outputd", "/daemon.pid"})
        unlink((folder + name).c_str());
    // rmdir removes only an empty folder, so the three files are unlinked first.
    rmdir(folder.c_str());
}

TEST(OutputJob, SepJobFromTheCommandLine)
{
    ScratchHome home;
    std::string design = home.path + "/Cloth.dzn", plain = home.path + "/photo.png";
    write_image(design, 3);
    write_image(plain, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // In order: no design given, a design that does not exist, an image without layers, an
    // extension that contains a path, and a valid job. The one success comes last.
    const Case cases[] = {
        {{"xwapp", "-sep"}, -1},
        {{"xwapp", "-sep", home.path + "/none.dzn"}, -1},
        {{"xwapp", "-sep", plain}, -2},
        {{"xwapp", "-sep", design, "tif/../../x"}, -1},
        {{"xwapp", "-sep", design, "png"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<char *> argv;
        for (const std::string &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        EXPECT_EQ(outjob_from_args_code(int(argv.size()), argv.data(), 2), c.code);
    }
    // Number 0 shows that the refused cases before it left no job in the spool folder.
    std::string job = read_file(home.data() + "/spool/00000000.vto");
    ASSERT_EQ(job.size(), size_t(OUTJOB_RECORD_SIZE));
    OutputJobRecord r;
    outjob_record_read(reinterpret_cast<const uint8_t *>(job.data()), &r);
    EXPECT_EQ(r.state, OUTJOB_WAITING);
    EXPECT_STREQ(r.base_name, "Cloth.dzn");
    EXPECT_EQ(std::string(r.image_path), design);
    EXPECT_STREQ(r.output_ext, "png");
    EXPECT_STREQ(r.output_folder, sys_special_folder(SYS_FOLDER_DOCUMENTS));
    EXPECT_EQ(r.spread_kernel, 1);
    EXPECT_EQ(r.spread_end_percent, 100);
    // The design has three layers, so the first three entries are enabled and the rest stay off.
    for (int i = 0; i < OUTJOB_ENTRIES; i++)
        EXPECT_EQ(r.entries[i].enabled, i < 3 ? 1 : 0) << i;

    // A documents folder the record cannot hold whole: no job, rather than one whose output
    // goes to a folder cut into another's name.
    setenv("VARONTE_HOME", long_folder(home.path, 300).c_str(), 1);
    // Folder paths are cached, so without this the new VARONTE_HOME would not be seen.
    sys_folder_cache_clear();
    char *argv[] = {const_cast<char *>("xwapp"), const_cast<char *>("-sep"), design.data(), nullptr};
    EXPECT_EQ(outjob_from_args_code(3, argv, 2), -1);
    EXPECT_EQ(sys_list_dir(outjob_spool_folder().c_str(), "*.vto", SYS_LIST_FILES, 0).size(), 0u);
}

TEST(OutputJob, DesignSettingsToAndFromTheRecord)
{
    LayerRecord layers[3] = {};
    strcpy(layers[1].tone_set, "Line.efx");
    OutputJobRecord r;
    // Without stored settings the record gets its defaults, and the raster names come from the
    // layers' tone sets.
    outjob_settings_to_record(nullptr, 3, layers, &r);
    EXPECT_EQ(r.spread_kernel, 1);
    EXPECT_EQ(r.spread_end_percent, 100);
    EXPECT_STREQ(r.entries[1].raster_name, "Line.efx");
    EXPECT_EQ(r.entries[2].enabled, 1);
    EXPECT_EQ(r.entries[3].enabled, 0);

    r.entries[2].spread[1] = 9;
    r.entries[2].raster_on = 1;
    strcpy(r.entries[2].raster_name, "Dot.efx");
    r.min_ink = 3;
    r.flags = OUTJOB_STEP_REPEAT | OUTJOB_COVERAGE;
    r.spread_end_percent = 30;
    r.spread_kernel = 0;
    OutputSettings s{};
    outjob_record_to_settings(&r, 3, &s);
    // Settings entries take 108 bytes, not the 140 of a job record: radii from 0, the raster name
    // at 64 and its switch at 104. Radius 1 of the third entry is therefore byte 217.
    EXPECT_EQ(s.bytes[108 * 2 + 1], 9);
    EXPECT_STREQ(reinterpret_cast<char *>(s.bytes + 108 * 2 + 64), "Dot.efx");
    EXPECT_EQ(s.bytes[108 * 2 + 104], 1);
    // The settings for the whole design follow at 6912, which is 64 entries of 108 bytes.
    EXPECT_EQ(s.bytes[6912], 3);
    EXPECT_EQ(s.bytes[6913], 1);
    EXPECT_EQ(s.bytes[6914], 30);

    OutputJobRecord back;
    outjob_settings_to_record(&s, 3, layers, &back);
    EXPECT_EQ(back.entries[2].spread[1], 9);
    EXPECT_STREQ(back.entries[2].raster_name, "Dot.efx");
    EXPECT_STREQ(back.entries[1].raster_name, "Line.efx");
    EXPECT_EQ(back.flags, OUTJOB_STEP_REPEAT) << "the coverage choice is not kept with the design";
    EXPECT_EQ(back.spread_end_percent, 30);
    // A stored 0 must survive and not turn into the default of 1.
    EXPECT_EQ(back.spread_kernel, 0);
    // Stored settings get the same limit as job files: a radius of 255 comes back as
    // OUTJOB_MAX_SPREAD.
    s.bytes[108 * 2 + 1] = 255;
    outjob_settings_to_record(&s, 3, layers, &back);
    EXPECT_EQ(back.entries[2].spread[1], OUTJOB_MAX_SPREAD);
}
