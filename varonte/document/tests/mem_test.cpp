#include "doc_fixture.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/xw.h"
#include "libs/base/prru.h"
#include "varonte/document/dzn.h"
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// A failure inside the emergency save, made on request while it writes its rows.
static bool save_fails_again;
int ui_progress(const char *, int)
{
    if (save_fails_again)
        malloc_i(MEM_BLOCK_MAX + 1);
    return 0;
}

// The box, observed on the standard error stream.
int XwMessageBox(int, const char *title, const char *text, ...)
{
    fprintf(stderr, "%s: %s\n", title, text);
    return 1;
}

namespace {

int open_descriptors()
{
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        n += e.path().filename() != "." ? 1 : 0;
    return n;
}

TEST(MemHeap, CountsTheHeapsSizes)
{
    mem_heap_create();
    std::vector<void *> blocks;
    uint64_t sum = 0;
    for (size_t n : {0, 1, 16, 17, 2048, 4106, 20000, 100000}) {
        void *b = malloc_i(n);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(mem_heap_block_size(b), n);
        memset(b, 0xAB, n);
        sum += mem_heap_block_size(b);
        blocks.push_back(b);
    }
    EXPECT_EQ(mem_counters.used_bytes, sum);
    // Growing and shrinking keep the data up to the smaller size.
    auto *p = static_cast<uint8_t *>(malloc_i(10));
    for (int i = 0; i < 10; i++)
        p[i] = uint8_t(i);
    p = static_cast<uint8_t *>(realloc_i(p, 50000));
    EXPECT_EQ(p[9], 9);
    p = static_cast<uint8_t *>(realloc_i(p, 4));
    EXPECT_EQ(p[3], 3);
    EXPECT_EQ(mem_counters.used_bytes, sum + mem_heap_block_size(p));
    free_i(p);
    free_i(blocks[3]);
    sum -= mem_heap_block_size(blocks[4]);
    free_i(blocks[4]);
    EXPECT_LT(mem_counters.used_bytes, sum);
    // A new heap replaces the old one whole, row table or not.
    mem_heap_create();
    EXPECT_EQ(mem_counters.used_bytes, 0u);
    EXPECT_EQ(mem_counters.heap_exists, 1);
    mem_heap_destroy();
    EXPECT_EQ(mem_counters.heap_exists, 0);
    EXPECT_EQ(mem_counters.used_bytes, 0u);
}

TEST(MemMapped, Blocks)
{
    int fds = open_descriptors();
    // A block of 0 bytes is valid.
    void *z = malloc_m(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(mem_mapped_size(z), 0u);
    // The backing file is unlinked at once: nothing is left in the temporary folder.
    std::string temp = sys_special_folder(SYS_FOLDER_TEMP);
    for (auto &e : std::filesystem::directory_iterator(temp))
        EXPECT_EQ(e.path().string().find(".mem"), std::string::npos) << e.path();
    free_m(z);
    free_m(nullptr);
    // realloc_m of null allocates; growth keeps the bytes and reads zeros beyond.
    auto *p = static_cast<uint8_t *>(realloc_m(nullptr, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(p[i], 0);
        p[i] = uint8_t(i + 1);
    }
    p = static_cast<uint8_t *>(realloc_m(p, 8 << 20));
    EXPECT_EQ(p[99], 100);
    EXPECT_EQ(p[100], 0);
    EXPECT_EQ(p[(8 << 20) - 1], 0);
    p = static_cast<uint8_t *>(realloc_m(p, 50));
    EXPECT_EQ(p[49], 50);
    EXPECT_EQ(mem_mapped_size(p), 50u);
    auto *q = static_cast<uint32_t *>(calloc_m(1000, 4));
    EXPECT_EQ(q[999], 0u);
    free_m(q);
    free_m(p);
    EXPECT_EQ(open_descriptors(), fds);
}

// Under a home as long as the system allows, mapped blocks are made, grown and freed. (Run
// apart: a failure takes the fatal path, which ends the process with code 0.)
TEST(MemMappedDeathTest, BlocksUnderALongHome)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (size_t length : {size_t(243), size_t(PATH_MAX - 100)}) {
        SCOPED_TRACE(length);
        EXPECT_EXIT(
            {
                setenv("VARONTE_HOME", long_folder(getenv("VARONTE_HOME"), length).c_str(), 1);
                sys_folder_cache_clear();
                auto *p = static_cast<uint8_t *>(malloc_m(1000));
                p[999] = 7;
                p = static_cast<uint8_t *>(realloc_m(p, 5000));
                const bool kept = p[999] == 7;
                free_m(p);
                fprintf(stderr, "kept %d\n", kept);
                _exit(3);
            },
            testing::ExitedWithCode(3), "^kept 1\n$");
    }
}

std::string profile_file()
{
    return std::string(sys_special_folder(SYS_FOLDER_PROFILE)) + "/LastSaveOnMemoryError.dzn";
}

TEST(MemFatalDeathTest, SavesTheOpenDesignAndQuits)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string saved = profile_file();
    unlink(saved.c_str());
    make_doc(10, 10, 2);
    EXPECT_EXIT(malloc_i(MEM_BLOCK_MAX + 1), testing::ExitedWithCode(0),
                "Memory Manager Error: malloc_i failed \\(err=2147483633\\)");
    struct stat st;
    EXPECT_EQ(stat(saved.c_str(), &st), 0);
    PrruFile *f = prru_open(saved.c_str(), "r"); // a design that opens again
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->header->width, 10);
    prru_close(f);
    unlink(saved.c_str());

    // No design open: the box and the quit, nothing written.
    doc_free();
    EXPECT_EXIT(realloc_i(nullptr, MEM_BLOCK_MAX + 5), testing::ExitedWithCode(0), "malloc_i failed");
    EXPECT_NE(stat(saved.c_str(), &st), 0);
    EXPECT_EXIT(calloc_m(size_t(1) << 40, size_t(1) << 40), testing::ExitedWithCode(0), "calloc_m failed");

    // A mapped block without a temporary folder: the box of the failing step with the reason
    // the system gave, then the fatal path.
    EXPECT_EXIT(
        {
            setenv("VARONTE_HOME", "/proc/version/none", 1);
            sys_folder_cache_clear();
            malloc_m(10);
        },
        testing::ExitedWithCode(0),
        "No temporary file can be made in /proc/version/none/temp/Mirelon: Not a directory\n"
        "Memory Manager Error: No temporary file can be made in /proc/version/none/temp/Mirelon: "
        "Not a directory. The design cannot be held without it: Save & Exit ends the program "
        "\\(no design is open to save\\)");
    EXPECT_EXIT(
        {
            setenv("VARONTE_HOME", (std::string(getenv("VARONTE_HOME")) + "/gone").c_str(), 1);
            sys_folder_cache_clear();
            std::filesystem::remove_all(sys_special_folder(SYS_FOLDER_TEMP)); // after it was found
            malloc_m(10);
        },
        testing::ExitedWithCode(0), "No temporary file can be made in .*/temp/Mirelon: No such file or directory\n");

    // A second failure during the emergency save ends at once, without saving again.
    make_doc(10, 10, 2);
    save_fails_again = true;
    EXPECT_EXIT(malloc_i(MEM_BLOCK_MAX + 1), testing::ExitedWithCode(1), "malloc_i failed");
    save_fails_again = false;
    EXPECT_NE(stat(saved.c_str(), &st), 0);
}

} // namespace
