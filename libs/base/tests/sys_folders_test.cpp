/*
 * Checks where the special folders lie, that asking for one creates it, and how temporary names,
 * folder creation and disk queries answer on success and on failure. Paths come from environment
 * variables and are cached, so each test sets its home through a scope object that clears the
 * cache on entry and exit. Temporary names are made inside special folder 2, so a failure to get
 * that folder is also a failure to get a name. Failures are told by an empty string and errno.
 */
#include "libs/base/sys.h"
#include "test_util.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

// Sets VARONTE_HOME, or removes it for null, until the end of the scope. Declare it after the
// TempDir it points into, so that the old value is back before that folder's object ends.
struct HomeScope {
    std::string old;
    // Tells an unset variable from one set to an empty text; old is empty in both cases.
    bool had;
    explicit HomeScope(const char *value)
    {
        const char *o = getenv("VARONTE_HOME");
        had = o != nullptr;
        // A copy is needed, since the setenv below may invalidate the pointer getenv gave.
        old = o ? o : "";
        if (value)
            setenv("VARONTE_HOME", value, 1);
        else
            unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
    ~HomeScope()
    {
        if (had)
            setenv("VARONTE_HOME", old.c_str(), 1);
        else
            unsetenv("VARONTE_HOME");
        // Without this the next test would be given cached paths below this scope's home.
        sys_folder_cache_clear();
    }
};

// Follows symbolic links; a path that cannot be examined counts as no folder.
bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(Folders, HermeticUnderVaronteHome)
{
    TempDir d;
    HomeScope scope(d.path.c_str());
    const struct {
        int index;
        const char *sub;
    } cases[] = {{1, "/profile"}, {2, "/temp/Mirelon"}, {3, "/data"}, {4, "/documents"}, {5, "/desktop"}, {6, "/programs"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(std::string(sys_special_folder(c.index)), d.path + c.sub);
        EXPECT_TRUE(is_dir(d.path + c.sub));
    }
    struct stat st;
    ASSERT_EQ(stat(sys_special_folder(2), &st), 0);
    // The temporary folder is open to its owner alone, whatever the umask would have allowed.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The program folder is where the executable is, whatever VARONTE_HOME says.
    char exe[4096];
    // readlink writes no terminating NUL, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    for (int i : {0, 7, 8})
        EXPECT_STREQ(sys_special_folder(i), exe);
    // Cached: the same pointer and text on the next call.
    EXPECT_EQ(sys_special_folder(3), sys_special_folder(3));
}

TEST(Folders, UserFoldersWithoutVaronteHome)
{
    TempDir d;
    HomeScope scope(nullptr);
    // Copied before HOME is overwritten, to be put back at the end.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", d.path.c_str(), 1);
    setenv("TMPDIR", d.path.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    // The scope cleared the cache before HOME, TMPDIR and the XDG variables were changed, so it
    // has to be cleared again here.
    sys_folder_cache_clear();
    EXPECT_EQ(std::string(sys_special_folder(1)), d.path);
    EXPECT_EQ(std::string(sys_special_folder(3)), d.path + "/.local/share");
    EXPECT_EQ(std::string(sys_special_folder(4)), d.path + "/Documents");
    EXPECT_EQ(std::string(sys_special_folder(5)), d.path + "/Desktop");
    // The user id in the path keeps users who share one temporary folder apart.
    std::string temp = d.path + "/varonte-" + std::to_string(geteuid()) + "/Mirelon";
    EXPECT_EQ(std::string(sys_special_folder(2)), temp);
    EXPECT_TRUE(is_dir(temp));
    setenv("HOME", old_home.c_str(), 1);
    unsetenv("TMPDIR");
}

TEST(Folders, TempNamesAreNewAndUnique)
{
    TempDir d;
    HomeScope scope(d.path.c_str());
    std::set<std::string> names;
    for (int i = 0; i < 50; i++) {
        std::string n = sys_temp_name("mem");
        ASSERT_FALSE(n.empty());
        EXPECT_EQ(n.rfind(d.path + "/temp/Mirelon/.", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".mem");
        // insert reports false in second for a name already in the set, so a repeated name fails
        // here.
        EXPECT_TRUE(names.insert(n).second) << n;
        EXPECT_EQ(access(n.c_str(), F_OK), 0); // created exclusively, so never handed out twice
    }
    // The argument becomes the ending of a file name; one that would lead out of the folder is
    // refused.
    EXPECT_EQ(sys_temp_name("../x"), "");
}

TEST(Folders, MkdirAndInstallRecord)
{
    TempDir d;
    HomeScope scope(d.path.c_str());
    std::string f = d.path + "/new";
    // Nonzero means the folder is there, the reverse of the system's mkdir, where 0 is success. A
    // plain file of that name or a missing parent gives 0.
    EXPECT_NE(sys_mkdir(f.c_str()), 0);
    EXPECT_NE(sys_mkdir(f.c_str()), 0); // existing folder
    EXPECT_EQ(sys_mkdir((d.path + "/a/b").c_str()), 0); // parents are not made
    d.file("plain");
    EXPECT_EQ(sys_mkdir((d.path + "/plain").c_str()), 0);

    sys_publish_install_dir("Varonte");
    EXPECT_EQ(read_file(d.path + "/data/Mirelon/Varonte"), std::string(sys_special_folder(0)));
    uint64_t total = 0, free_bytes = 0;
    sys_disk_space(&total, &free_bytes);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free_bytes, total);
    EXPECT_GT(sys_disk_free(d.path.c_str()), 0u);
    // An unknown folder answers the largest value, not 0, so a caller comparing it with a needed
    // size sees room and not a full disk.
    EXPECT_EQ(sys_disk_free((d.path + "/none").c_str()), UINT64_MAX);
    EXPECT_GT(sys_memory_available(), 0u);
}

// Every special folder below a home as long as the system allows, and temporary names in it.
TEST(Folders, LongHomesKeepEveryFolderWhole)
{
    TempDir d;
    // With 243 characters, adding the 13 of "/temp/Mirelon" makes 256, one more than a 256-byte
    // buffer holds beside its NUL. PATH_MAX - 120 leaves room for the subfolder and a file name
    // below it.
    for (size_t length : {size_t(243), size_t(600), size_t(PATH_MAX - 120)}) {
        SCOPED_TRACE(length);
        const std::string home = long_folder(d.path, length);
        HomeScope scope(home.c_str());
        const struct {
            int index;
            const char *sub;
        } cases[] = {{1, "/profile"}, {2, "/temp/Mirelon"}, {3, "/data"}, {4, "/documents"}, {5, "/desktop"}, {6, "/programs"}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.index);
            EXPECT_EQ(std::string(sys_special_folder(c.index)), home + c.sub);
            EXPECT_TRUE(is_dir(home + c.sub));
        }
        std::string n = sys_temp_name("mem");
        EXPECT_EQ(n.rfind(home + "/temp/Mirelon/.", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".mem");
        EXPECT_EQ(access(n.c_str(), F_OK), 0);
        // The subfolder applies at once, without clearing the cache, both to folder 2 and to the
        // names made in it.
        sys_temp_subfolder("p123456");
        EXPECT_EQ(std::string(sys_special_folder(2)), home + "/temp/Mirelon/p123456");
        n = sys_temp_name("redo");
        EXPECT_EQ(n.rfind(home + "/temp/Mirelon/p123456/.", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 5), ".redo");
        // Takes the subfolder away again; the next round expects folder 2 to end in Mirelon.
        sys_temp_subfolder("");
    }
}

// A folder or temporary name that cannot be had says why, in errno.
TEST(Folders, AFolderThatCannotBeHadTellsWhy)
{
    TempDir d;
    struct Case {
        const char *what;
        std::string home;
        int err;
    };
    // In the first case the home alone still fits, at PATH_MAX - 5 characters, but adding
    // "/temp/Mirelon" goes past the limit. In the other two a plain file stands where the path
    // needs a folder.
    const Case cases[] = {
        {"longer than the system takes", long_folder(d.path, PATH_MAX - 5), ENAMETOOLONG},
        {"a file for a home", d.file("plain"), ENOTDIR},
        {"a file in the way", d.file("temp-file") + "/home", ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HomeScope scope(c.home.c_str());
        // Cleared before each call, so that the value checked was set by that call.
        errno = 0;
        EXPECT_STREQ(sys_special_folder(2), "");
        EXPECT_EQ(errno, c.err);
        errno = 0;
        EXPECT_EQ(sys_temp_name("mem"), "");
        EXPECT_EQ(errno, c.err) << strerror(errno);
    }
    // The temporary folder taken away after it was found: the name's own failure.
    HomeScope scope(d.dir("home").c_str());
    const std::string temp = sys_special_folder(2);
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(rmdir(temp.c_str()), 0);
    errno = 0;
    // The folder's path is already known, so the failure comes from creating the file; the missing
    // folder is not made again.
    EXPECT_EQ(sys_temp_name("mem"), "");
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(sys_temp_name("../x"), "");
    // The folder is still missing, yet the answer is EINVAL and not ENOENT: a bad ending is
    // reported ahead of the folder's state.
    EXPECT_EQ(errno, EINVAL);
}
