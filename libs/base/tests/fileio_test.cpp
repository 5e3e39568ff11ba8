#include "libs/base/fileio.h"
#include "libs/base/sys.h"
#include "refuse_links.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(FileIo, WholeFilesReplaceOnlyWhenComplete)
{
    TempDir d;
    std::string p = d.file("list", "old");
    chmod(p.c_str(), 0600);
    EXPECT_EQ(file_write_atomic(p.c_str(), "new data", 8), 0);
    EXPECT_EQ(read_file(p), "new data");
    struct stat st;
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the old file's mode is kept

    // Through a link: the file it names is replaced, the link stays.
    std::string link = d.path + "/link";
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_EQ(file_write_atomic(link.c_str(), "via link", 8), 0);
    EXPECT_EQ(read_file(p), "via link");
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    EXPECT_EQ(file_write_atomic((d.path + "/missing/x").c_str(), "x", 1), -1);
    EXPECT_EQ(errno, ENOENT);
    // Nothing but the two names is left in the folder.
    EXPECT_EQ(sys_list_dir(d.path.c_str(), "*", 0x8000 | 0x80000000, 0).size(), 2u);
}

TEST(FileIo, ReadsAreBounded)
{
    TempDir d;
    std::string p = d.file("f", "0123456789");
    char buf[4];
    EXPECT_EQ(file_read_prefix(p.c_str(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(file_read_prefix((d.path + "/none").c_str(), buf, sizeof buf), -1);
    std::string link = d.path + "/l";
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_EQ(file_read_prefix(link.c_str(), buf, sizeof buf, true), -1);
    EXPECT_EQ(file_read_prefix(link.c_str(), buf, sizeof buf), 4);

    std::vector<uint8_t> all;
    EXPECT_TRUE(file_read_all(p.c_str(), 10, &all));
    EXPECT_EQ(all.size(), 10u);
    EXPECT_FALSE(file_read_all(p.c_str(), 9, &all)); // larger than allowed
    EXPECT_FALSE(file_read_all(d.path.c_str(), 100, &all)); // not a regular file
}

// A finished file is published under a free name only, and where the file system has neither
// renames that do not replace nor hard links (refused as vfat or a file system without the
// flag answers), by an exclusive copy: never over another file, never half a file.
TEST(FileIo, PublishingNeverReplacesAFile)
{
    for (int refused : {0, EPERM, EINVAL}) {
        SCOPED_TRACE(refused);
        RefuseLinks links(refused);
        TempDir d;
        std::string temp = d.file(".part", "complete");
        chmod(temp.c_str(), 0640);
        EXPECT_EQ(file_publish_new(temp.c_str(), d.at("new").c_str()), 0);
        EXPECT_EQ(read_file(d.at("new")), "complete");
        struct stat st;
        ASSERT_EQ(stat(d.at("new").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_NE(access(temp.c_str(), F_OK), 0);

        // A name taken: refused, both files as they were.
        d.file("mine", "the user's");
        temp = d.file(".part", "second");
        EXPECT_EQ(file_publish_new(temp.c_str(), d.at("mine").c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(d.at("mine")), "the user's");
        EXPECT_EQ(read_file(temp), "second");

        EXPECT_EQ(file_publish_new(temp.c_str(), d.at("missing/x").c_str()), -1);
        EXPECT_EQ(errno, ENOENT);

        // A copy that cannot be written whole leaves no part of it.
        if (refused) {
            d.file(".big", std::string(5000, 'x'));
            {
                FileSizeLimit limit(1000);
                EXPECT_EQ(file_publish_new(d.at(".big").c_str(), d.at("big").c_str()), -1);
                EXPECT_EQ(errno, EFBIG);
            }
            EXPECT_NE(access(d.at("big").c_str(), F_OK), 0);
            EXPECT_EQ(read_file(d.at(".big")).size(), 5000u);
        }
    }
}
