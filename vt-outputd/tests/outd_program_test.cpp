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
        in->combos[3] = 1; // colour 1 inks layer 1
        ASSERT_EQ(UFX_WriteInfo(o), 0);
        uint16_t row[6] = {0, 1, 0, 1, 1, 0};
        for (int y = 0; y < 3; y++)
            ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
        ASSERT_EQ(UFX_Close(o), 0);

        OutputJobRecord r{};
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
        std::vector<uint8_t> rgb(18);
        ASSERT_EQ(UFX_ReadRGBLine(h, 2, rgb.data()), 0);
        EXPECT_EQ(rgb[3], 0) << "ink is black";
        EXPECT_EQ(rgb[0], 255) << "no ink is white";
        UFX_Close(h);
    }
    // Let the last instance, which finds no job, end before the home goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}
