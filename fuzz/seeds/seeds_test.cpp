// The committed seed corpora are what fuzz_seeds makes (run "fuzz_seeds fuzz/seeds/corpus"
// after a change), and the image seeds are files the library reads.
#include "fuzz/seeds/fuzz_seeds.h"
#include "libs/base/tests/test_zone.h"
#include "platform/ufx/ufx.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

// Made in a zone with summer time: the seeds are the same wherever they are made.
TEST(FuzzSeeds, CommittedCorporaAreCurrent)
{
    TestZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    char tmpl[] = "/tmp/vt-seeds-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FuzzSeeds seeds = fuzz_seeds_make(tmpl);
    fs::remove_all(tmpl);
    std::set<std::string> made, committed;
    for (const auto &[target, files] : seeds)
        for (const auto &[name, bytes] : files) {
            SCOPED_TRACE(target + "/" + name);
            made.insert(target + "/" + name);
            EXPECT_FALSE(bytes.empty());
            EXPECT_LT(bytes.size(), 32768u);  // small seeds
            std::ifstream in(fs::path(SEEDS_DIR) / target / name, std::ios::binary);
            std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(file, bytes);
        }
    for (const fs::directory_entry &t : fs::directory_iterator(SEEDS_DIR))
        for (const fs::directory_entry &f : fs::directory_iterator(t.path()))
            committed.insert(t.path().filename().string() + "/" + f.path().filename().string());
    EXPECT_EQ(committed, made);
}

TEST(FuzzSeeds, ImageSeedsOpenAndRead)
{
    for (const char *target : {"ufx_tiff_fuzz", "ufx_png_fuzz", "ufx_jpeg_fuzz", "ufx_bmp_fuzz", "ufx_dzn_fuzz"})
        for (const fs::directory_entry &f : fs::directory_iterator(fs::path(SEEDS_DIR) / target)) {
            SCOPED_TRACE(f.path().string());
            UfxHandle h = UFX_Open(f.path().c_str(), "r");
            ASSERT_TRUE(h) << UFX_GetError();
            std::vector<uint8_t> row(size_t(h->info->width) * 3);
            for (int y = 0; y < h->info->height; y++)
                EXPECT_EQ(UFX_ReadRGBLine(h, y, row.data()), 0);
            UFX_Close(h);
        }
}
