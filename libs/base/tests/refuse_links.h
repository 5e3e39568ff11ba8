// A file system without hard links, as vfat and some network shares are: while
// refused_link_errno is set, link() and renameat2() with RENAME_NOREPLACE in this test
// program answer it (EPERM as vfat, EINVAL as a file system without the flag).
// The program links refuse_links.cpp.
#pragma once

extern int refused_link_errno; // 0: the system answers

struct RefuseLinks {
    explicit RefuseLinks(int err) { refused_link_errno = err; }
    ~RefuseLinks() { refused_link_errno = 0; }
    RefuseLinks(const RefuseLinks &) = delete;
    RefuseLinks &operator=(const RefuseLinks &) = delete;
};
