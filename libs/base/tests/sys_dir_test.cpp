/*
 * Checks folder listings, wildcard matching, the 48-byte directory record, the folder tree and the
 * list of places, on real files in a folder made for each test. Expected values are whole ordered
 * lists, so a wrong sort, a lost row or an extra one fails alike. The tree tests change the nodes'
 * open and mark fields directly and then ask the dirtree functions what they see. The places test
 * depends on VARONTE_HOME and on cached folder paths, so the cache is cleared after each change of
 * that variable.
 */
#include "libs/base/sys.h"
#include "libs/base/sys_volumes.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Keeps the order and the duplicates of the listing and drops sizes and times. In these tests
// 0x8000 asks for files and 0x4000 for folders.
std::vector<std::string> names(const char *folder, const char *pat, uint32_t flags, int sort)
{
    std::vector<std::string> out;
    for (const DirItem &e : sys_list_dir(folder, pat, flags, sort))
        out.push_back(e.name);
    return out;
}

using V = std::vector<std::string>;

} // namespace

TEST(Listing, PatternsAndSortCodes)
{
    TempDir d;
    d.file("a.cfd", "1", 3000);
    d.file("b.atl", "22", 1000);
    d.file("C.CFD", "333", 2000);
    d.file("note.txt");
    d.dir("sub.cfd");
    const char *p = d.path.c_str();
    // Without 0x10 the names are sorted within each pattern and the groups follow the order of the
    // patterns, so C.CFD comes before b.atl. With 0x10 all matches are sorted together. Code 4
    // goes by time, oldest first: 1000, 2000, 3000 gives b, C, a. The order C, b, a of codes 3 and
    // 8 | 1 fits falling size (3, 2, 1 bytes) as well as falling name, so these rows alone do not
    // tell the two keys apart.
    struct Case {
        const char *pat;
        int sort;
        V expect;
    } cases[] = {
        {"*.cfd|*.atl", 2, {"a.cfd", "C.CFD", "b.atl"}},
        {"*.cfd|*.atl", 0x12, {"a.cfd", "b.atl", "C.CFD"}},
        {"*.cfd,*.atl", 3 | 0x10, {"C.CFD", "b.atl", "a.cfd"}},
        {"*.cfd|*.atl", 4 | 0x10, {"b.atl", "C.CFD", "a.cfd"}},
        {"*.cfd|*.atl", 8 | 1 | 0x10, {"C.CFD", "b.atl", "a.cfd"}},
        {"*.CFD", 2, {"a.cfd", "C.CFD"}},           // without regard to case
        {"?.atl", 2, {"b.atl"}},
        {"*.cfd|a.*", 2 | 0x10, {"a.cfd", "a.cfd", "C.CFD"}}, // a name matched twice is listed twice
        {"*.zzz", 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pat) + " sort " + std::to_string(c.sort));
        EXPECT_EQ(names(p, c.pat, 0x8000, c.sort), c.expect);
    }
}

TEST(Listing, FoldersWithTotalAndHiddenRules)
{
    TempDir d;
    d.file("f1", std::string(1500, 'a'));
    d.file("f2", std::string(600, 'b'));
    d.dir("x");
    // The bit 0x40000000 adds the "." row; the folder listings below, without it, begin at "..".
    EXPECT_EQ(names(d.path.c_str(), "*", 0x4000 | 0x40000000, 2), (V{".", "..", "x"}));
    const std::vector<DirItem> l = sys_list_dir(d.path.c_str(), "*", 0x4000 | 0x40000000, 2);
    ASSERT_EQ(l.size(), 3u);
    // The size of "." is not in bytes: f1 and f2 hold 1500 + 600 = 2100 bytes, which is 2 in whole
    // KiB. Rounding each file up first would give 3, and rounding each down would give 1.
    EXPECT_EQ(l[0].size, 2u);
    EXPECT_EQ(l[0].time, 0u);

    d.file(".hidden");
    d.dir(".a");
    d.dir(".abc");
    EXPECT_EQ(names(d.path.c_str(), "*", 0x8000, 2), (V{"f1", "f2"}));
    EXPECT_EQ(names(d.path.c_str(), "*", 0x8000 | 0x80000000, 2), (V{".hidden", "f1", "f2"}));
    // A leading dot alone does not hide a folder: .a is listed here, while .abc needs 0x80000000.
    EXPECT_EQ(names(d.path.c_str(), "*", 0x4000, 2), (V{"..", ".a", "x"}));
    EXPECT_EQ(names(d.path.c_str(), "*", 0x4000 | 0x80000000, 2), (V{"..", ".a", ".abc", "x"}));
}

TEST(Listing, MissingFolder)
{
    TempDir d;
    std::string missing = d.path + "/nope";
    // A folder that does not exist gives an empty list of files, not a failure, and the list of
    // folders still holds the ".." row.
    EXPECT_EQ(names(missing.c_str(), "*", 0x8000, 2), V{});
    EXPECT_EQ(names(missing.c_str(), "*", 0x4000, 2), V{".."});
}

// Names are listed whole, also in folders whose path is longer than a short buffer holds;
// each entry keeps its own size and time.
TEST(Listing, WholeNamesUnderLongPaths)
{
    // The limit of PATH_MAX - 300 leaves room below the folder for a slash and the longest name
    // used, 250 characters, so the system itself still takes every full path.
    TempDir d;
    const struct {
        const char *what;
        std::string folder;
    } folders[] = {
        {"short folder", d.path + "/f"},
        {"folder of 600 characters", long_folder(d.path, 600)},
        {"folder near the system's limit", long_folder(d.path, PATH_MAX - 300)},
    };
    const std::string long_cfg = "Silk 1.5 pass, heavy ink, 720 dpi (v2).cfg"; // 42 characters
    for (const auto &f : folders) {
        SCOPED_TRACE(f.what);
        std::error_code ec;
        std::filesystem::create_directories(f.folder, ec);
        ASSERT_FALSE(ec) << ec.message();
        std::string dir_name(60, 'D');
        ASSERT_EQ(mkdir((f.folder + "/" + dir_name).c_str(), 0755), 0);
        const std::string longest(250, 'n');
        write_file(f.folder + "/" + long_cfg, "abc", 1234567);
        write_file(f.folder + "/" + longest, "12345", 7654321);
        write_file(f.folder + "/Default.cfg", "", 1000);

        EXPECT_EQ(names(f.folder.c_str(), "*.cfg", 0x8000, 4), (V{"Default.cfg", long_cfg}));
        // Code 2 sorts without regard to case: Default.cfg, then the n's, then Silk. By plain byte
        // value the capital S would come before n and swap the last two rows.
        const std::vector<DirItem> all = sys_list_dir(f.folder.c_str(), "*", 0x8000, 2);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[1].name, longest);
        EXPECT_EQ(all[1].size, 5u);
        EXPECT_EQ(all[1].time, 7654321u);
        EXPECT_EQ(all[2].name, long_cfg);
        EXPECT_EQ(all[2].size, 3u);
        EXPECT_EQ(names(f.folder.c_str(), "*", 0x4000, 2), (V{"..", dir_name}));
    }
}

// The wire record takes a name whole or not at all.
TEST(Listing, WireRecordTakesWholeNamesOnly)
{
    DirEntry e;
    // The name field is 40 bytes with its terminating NUL, so 39 letters fit and 40 are refused
    // rather than cut.
    EXPECT_FALSE(dir_entry_set(&e, std::string(40, 'n').c_str(), 3, 1234567));
    ASSERT_TRUE(dir_entry_set(&e, std::string(39, 'n').c_str(), 3, 1234567));
    uint8_t wire[48];
    dir_entry_write(&e, wire);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wire), 39), std::string(39, 'n'));
    EXPECT_EQ(wire[39], 0);
    EXPECT_EQ(wire[40], 3);
    // Size is at byte 40 and time at byte 44, lowest byte first. 1234567 is 0x12D687, so its three
    // low bytes carry the whole value.
    EXPECT_EQ(wire[44] | wire[45] << 8 | wire[46] << 16, 1234567);
    DirEntry back;
    dir_entry_read(wire, &back);
    EXPECT_EQ(memcmp(&back, &e, 48), 0);
    // With the last argument true the size is written highest byte first, so the 3 moves from byte
    // 40 to byte 43.
    dir_entry_write(&e, wire, true);
    EXPECT_EQ(wire[43], 3);
}

TEST(Listing, WildcardMatch)
{
    // Two rows differ from shell patterns: "*.*" matches a name without a dot, and "x.*" matches
    // plain "x". A "?" needs exactly one character, so "a?c" does not match "ac". Case is ignored
    // in both the pattern and the name.
    const struct {
        const char *pat, *name;
        bool match;
    } cases[] = {
        {"*.*", "README", true}, {"*", ".x", true},        {"*.gamut", "P.GAMUT", true},
        {"a?c", "abc", true},    {"a?c", "ac", false},     {"*.icc", "x.icm", false},
        {"ORD-*", "ord-12", true}, {"x.*", "x", true},     {"*a*b*", "zzazzbzz", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sys_wildcard_match(c.pat, c.name), c.match) << c.pat << " " << c.name;
}

TEST(DirTree, ExpandCollectMarks)
{
    TempDir d;
    d.dir("b");
    d.dir("a");
    d.dir("a/a1");
    d.dir("a/a2");
    d.dir("a/a1/deep");
    d.file("a/file");
    // Opening reads two levels below the root, sorted by name and without files: b was made first,
    // yet a is child 0.
    DirTreeNode *root = dirtree_open(d.path.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->open, 1);
    ASSERT_EQ(root->child_count, 2);
    EXPECT_STREQ(root->children[0].name, "a");
    EXPECT_EQ(root->children[0].path, d.path + "/a");
    EXPECT_EQ(root->children[0].depth, 1);
    ASSERT_EQ(root->children[0].child_count, 2); // grandchildren read too
    // The folder deep exists on disk, but a1 has not been expanded, so its children pointer is
    // still null.
    EXPECT_EQ(root->children[0].children[0].children, nullptr);

    // The collect call is given no size, so the array must have room for every visible node; at
    // most 4 are collected here.
    DirTreeNode *out[16];
    EXPECT_EQ(dirtree_collect(root, out), 2);
    root->children[0].open = 1;
    // Nodes come out parent first, each open node followed by its children. The root itself is
    // left out, and a closed node hides what is below it: 2 rows while a is closed, 4 once it is
    // open.
    ASSERT_EQ(dirtree_collect(root, out), 4);
    EXPECT_STREQ(out[0]->name, "a");
    EXPECT_STREQ(out[1]->name, "a1");
    EXPECT_STREQ(out[2]->name, "a2");
    EXPECT_STREQ(out[3]->name, "b");

    EXPECT_EQ(dirtree_is_marked(root), 0);
    // The mark is set on a2 only. Its parent answers marked and its parent's sibling b does not,
    // so the question covers everything below a node.
    root->children[0].children[1].mark = 1;
    EXPECT_EQ(dirtree_is_marked(&root->children[0]), 1);
    EXPECT_EQ(dirtree_is_marked(&root->children[1]), 0);
    dirtree_clear_marks(root);
    EXPECT_EQ(dirtree_is_marked(root), 0);

    dirtree_expand(&root->children[0].children[0]);
    ASSERT_EQ(root->children[0].children[0].child_count, 1);
    EXPECT_EQ(root->children[0].children[0].children[0].depth, 3);
    // Expanding reads a node's children but does not open it: the open flag set above is 0 again
    // afterwards. Pointers into the old subtree, such as out[1] and out[2], must not be used from
    // here on.
    dirtree_expand(&root->children[0]); // reread frees the old subtree
    EXPECT_EQ(root->children[0].open, 0);
    dirtree_free(root);
}

TEST(DirTree, LongFolderNamesNameTheirFolders)
{
    TempDir d;
    const std::string name(60, 'f');
    d.dir(name);
    d.dir(name + "/inner");
    DirTreeNode *root = dirtree_open(d.path.c_str());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->child_count, 1);
    EXPECT_EQ(std::string(root->children[0].name), name);
    ASSERT_EQ(root->children[0].child_count, 1);
    EXPECT_EQ(std::string(root->children[0].children[0].path), d.path + "/" + name + "/inner");
    dirtree_free(root);
}

TEST(Places, FixedRowsMountsAndRfstab)
{
    TempDir d;
    setenv("VARONTE_HOME", d.path.c_str(), 1);
    // Folder paths are cached, so a changed VARONTE_HOME counts only after the cache is cleared.
    sys_folder_cache_clear();
    std::string mounts = d.file("mounts",
                                "proc /proc proc rw 0 0\n"
                                "/dev/vda1 / ext4 rw 0 0\n"
                                "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
                                "srv:/export/designs /zeta nfs rw 0 0\n"
                                "//files/share /alpha cifs rw 0 0\n"
                                "/dev/loop0 /snap/x squashfs ro 0 0\n");
    std::string rfstab = d.file("rfstab", "# comment\nSHARE /mnt/share\n/only\n\n");
    int n = 0;
    VolumeEntry *v = sys_volume_list_from(mounts.c_str(), rfstab.c_str(), &n);
    // Three fixed rows, two local mounts, two network mounts and two rfstab rows make 9. The proc
    // and squashfs lines add none, nor do the comment and the blank line in rfstab. Network rows
    // are sorted by label, so ALPHA comes before ZETA although the table has them the other way
    // round. The \040 in a mount path is the table's octal escape for a space.
    ASSERT_EQ(n, 9);
    EXPECT_STREQ(v[0].label, "LOCAL");
    EXPECT_EQ(std::string(v[0].path), d.path + "/profile");
    EXPECT_STREQ(v[1].label, "DOCUMENTS");
    EXPECT_STREQ(v[2].label, "DESKTOP");
    EXPECT_STREQ(v[3].label, "/ (vda1)");
    EXPECT_STREQ(v[4].label, "usb stick (sdb1)");
    EXPECT_STREQ(v[4].path, "/media/usb stick");
    EXPECT_STREQ(v[5].label, "ALPHA:");
    EXPECT_STREQ(v[5].host, "files");
    EXPECT_STREQ(v[6].label, "ZETA:");
    EXPECT_STREQ(v[6].host, "srv");
    EXPECT_STREQ(v[6].path, "/zeta");
    EXPECT_STREQ(v[7].label, "SHARE");
    EXPECT_STREQ(v[7].path, "/mnt/share");
    // An rfstab line with a path alone uses that path as its label.
    EXPECT_STREQ(v[8].label, "/only");
    // The row number is kept in the flags from bit 2 up, so row 3 has flags 12.
    for (int i = 0; i < n; i++)
        EXPECT_EQ(v[i].flags, uint32_t(i) << 2);
    // The tables given for the program's own list are the ones it reads.
    sys_volume_tables(mounts.c_str(), rfstab.c_str());
    v = sys_volume_list(&n);
    ASSERT_EQ(n, 9);
    EXPECT_STREQ(v[4].label, "usb stick (sdb1)");
    EXPECT_STREQ(v[8].label, "/only");
    // Null for both ends the use of the test's tables, so later calls do not look for files in a
    // folder that is gone.
    sys_volume_tables(nullptr, nullptr);
    // Under a long home the user's three places are there, whole.
    const std::string home = long_folder(d.path, 600);
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    // A null table adds no rows, which leaves just the three fixed ones.
    v = sys_volume_list_from(nullptr, nullptr, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(v[0].path), home + "/profile");
    EXPECT_EQ(std::string(v[1].path), home + "/documents");
    EXPECT_EQ(std::string(v[2].path), home + "/desktop");
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
}

TEST(Places, StopsAtFiftyRows)
{
    TempDir d;
    std::string text;
    // Each round writes two rows, one with a label and one with a path alone: 160 in all, 163 with
    // the fixed ones, far above the limit of 50.
    for (int i = 0; i < 80; i++)
        text += "p" + std::to_string(i) + " /x" + std::string(100, 'y') + "\n/mnt/" + std::to_string(i) + "\n";
    std::string rfstab = d.file("rfstab", text);
    int n = 0;
    VolumeEntry *v = sys_volume_list_from(nullptr, rfstab.c_str(), &n);
    EXPECT_EQ(n, 50);
    // Rows 0 to 2 are the fixed places, so the first rfstab line is row 3. The limit cuts rows off
    // the end and never the fixed ones.
    EXPECT_EQ(std::string(v[3].path), "/x" + std::string(100, 'y')); // a long path is kept whole
    EXPECT_STREQ(v[4].path, "/mnt/0");
}
