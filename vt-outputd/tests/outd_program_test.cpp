// The vt-outputd program as the main program starts it: each run takes one job and starts its
// successor, until no job waits.
#include "vt-outputd/outd.h"

#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

// Both jobs are in the spool before the single spawn, so the second can be output only if the
// first run starts another. The wait on the child covers that first run alone. The successors are
// not children of this process, so their work is seen from the files they remove and write.
TEST(OutputDaemonProgram, WorksThroughTheQueueOneRunAJob)
{
    ScratchHome home;
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    std::string spool = outjob_spool_folder();
    sys_special_folder(SYS_FOLDER_COMMON_DATA);
    sys_mkdir(home.data().c_str());

    const char *names[] = {"Stripes", "Squares"};
    for (const char *name : names) {
        std::string design = home.path + "/" + name + ".dzn";
        UfxHandle o = UFX_Open(design.c_str(), "w,dzn");
        ASSERT_TRUE(o);
        UfxImageInfo *in = o->info;
        in->width = 6;
        in->height = 3;
        in->x_res = in->y_res = 10;
        in->colors = 2;
        in->palette = static_cast<uint8_t *>(UFX_Alloc(8));
        in->layer_count = 2;
        in->layers = static_cast<UfxLayer *>(UFX_Alloc(2 * sizeof(UfxLayer)));
        in->layers[0].tones = in->layers[1].tones = 2;
        in->layers[1].levels[1] = 255;
        in->combos = static_cast<uint8_t *>(UFX_Alloc(4));
        // combos holds one row per colour with one byte per layer, so entry 3 is 1 * 2 + 1. With
        // the row written below, pixels 1, 3 and 4 carry ink on layer 1.
        in->combos[3] = 1; // colour 1 inks layer 1
        ASSERT_EQ(UFX_WriteInfo(o), 0);
        uint16_t row[6] = {0, 1, 0, 1, 1, 0};
        for (int y = 0; y < 3; y++)
            ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
        ASSERT_EQ(UFX_Close(o), 0);

        OutputJobRecord r{};
        // The output name comes from base_name without its extension: Squares.dzn gives
        // Squares_01.png.
        snprintf(r.base_name, sizeof r.base_name, "%s.dzn", name);
        snprintf(r.image_path, sizeof r.image_path, "%s", design.c_str());
        snprintf(r.output_folder, sizeof r.output_folder, "%s", docs.c_str());
        strcpy(r.output_ext, "png");
        r.entries[0].enabled = r.entries[1].enabled = 1;
        ASSERT_EQ(outjob_submit_to(spool.c_str(), &r, false), 0);
    }

    intptr_t child = sys_spawn((std::string(bin) + "/vt-outputd").c_str(), static_cast<const char *const *>(nullptr));
    ASSERT_GT(child, 0);
    EXPECT_EQ(sys_process_wait(child, 20000), 0);
    // The successors run on their own; wait for the queue to empty.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool done = false;
    // The fresh spool numbers the two jobs 00000000 and 00000001. The Squares output must exist as
    // well, so missing job files alone do not count as success. The deadline keeps a broken chain
    // of runs from hanging the test.
    while (!done && std::chrono::steady_clock::now() < until) {
        done = access((spool + "/00000000.vto").c_str(), F_OK) != 0 && access((spool + "/00000001.vto").c_str(), F_OK) != 0 &&
               access((docs + "/Squares_01.png").c_str(), F_OK) == 0;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done);
    for (const char *name : names) {
        UfxHandle h = UFX_Open((docs + "/" + name + "_01.png").c_str(), "r");
        ASSERT_TRUE(h) << name;
        EXPECT_EQ(h->info->width, 6);
        // 18 bytes are six pixels of three. Byte 0 belongs to pixel 0, which has no ink, and byte
        // 3 to pixel 1, which has. Row 2 is the last of the three.
        std::vector<uint8_t> rgb(18);
        ASSERT_EQ(UFX_ReadRGBLine(h, 2, rgb.data()), 0);
        EXPECT_EQ(rgb[3], 0) << "ink is black";
        EXPECT_EQ(rgb[0], 255) << "no ink is white";
        UFX_Close(h);
    }
    // Let the last instance, which finds no job, end before the home goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Colour 1 inks layer 1, colour 2 inks layer 2 and colour 0 neither, so the two plates must differ
// although they come from the same row.
TEST(OutputDaemonProgram, VaronteSepWritesAJobThatTheDaemonOutputs)
{
    ScratchHome home;
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    std::string varonte = std::string(bin) + "/Varonte";
    if (access(varonte.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no Varonte beside the daemon";
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    std::string design = home.path + "/Three.dzn";
    UfxHandle o = UFX_Open(design.c_str(), "w,dzn");
    ASSERT_TRUE(o);
    UfxImageInfo *in = o->info;
    in->width = 5;
    in->height = 2;
    in->x_res = in->y_res = 10;
    in->colors = 3;
    in->palette = static_cast<uint8_t *>(UFX_Alloc(12));
    in->layer_count = 3;
    in->layers = static_cast<UfxLayer *>(UFX_Alloc(3 * sizeof(UfxLayer)));
    for (int j = 0; j < 3; j++) {
        in->layers[j].tones = 2;
        in->layers[j].levels[1] = 255;
    }
    in->combos = static_cast<uint8_t *>(UFX_Alloc(9));
    in->combos[1 * 3 + 1] = 1; // colour 1: layer 1
    in->combos[2 * 3 + 2] = 1; // colour 2: layer 2
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    uint16_t row[5] = {0, 1, 2, 1, 0};
    for (int y = 0; y < 2; y++)
        ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);

    // No display is needed to hand a design to the output daemon.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    // The child inherits this environment, so the variable has to go before the spawn. Its value
    // is kept in a std::string because the pointer from getenv may not survive unsetenv.
    unsetenv("DISPLAY");
    const char *args[] = {"-sep", design.c_str(), "png", nullptr};
    intptr_t child = sys_spawn(varonte.c_str(), args);
    int rc = sys_process_wait(child, 20000);
    // Restored before the exit code is asserted: a failed ASSERT returns at once and would leave
    // later tests in this process without the variable.
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    ASSERT_EQ(rc, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Running out of time is not reported here. The opens below then fail and name the plate.
    while ((access((docs + "/Three_01.png").c_str(), F_OK) != 0 || access((docs + "/Three_02.png").c_str(), F_OK) != 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int p = 1; p <= 2; p++) {
        UfxHandle h = UFX_Open((docs + "/Three_0" + std::to_string(p) + ".png").c_str(), "r");
        ASSERT_TRUE(h) << p;
        std::vector<uint8_t> rgb(15);
        ASSERT_EQ(UFX_ReadRGBLine(h, 0, rgb.data()), 0);
        // Plate 1 must be black at pixels 1 and 3 and plate 2 at pixel 2. With three bytes a
        // pixel, 3 * x is the first byte of pixel x.
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(rgb[size_t(3 * x)], row[x] == p ? 0 : 255) << p << "," << x;
        UFX_Close(h);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}
