// Small writers of container bytes for the tests, in either byte order.
#pragma once
#include "libs/base/prru.h"
#include "test_util.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Builds PRRU files in memory for the tests, field by field, in little- or big-endian order. Bytes
// appends values and patches those that become known later. DirBuilder collects tag entries while
// the payload is appended; its finish then adds the directory at the end and fills in the 16-byte
// head, which must already be reserved at the front. prru_foreign_fixture joins the two into a
// whole version 12 design. The remaining helpers run a function under a file size limit and load a
// file as bytes.
struct Bytes {
    std::vector<uint8_t> b;
    bool big = false;

    size_t size() const { return b.size(); }
    Bytes &u8(unsigned v)
    {
        // The cast keeps the low 8 bits, so the wider writers can pass shifted values without
        // masking.
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes &u16(unsigned v)
    {
        // 0x1234 is stored as 12 34 when big is set and as 34 12 when not.
        if (big)
            return u8(v >> 8).u8(v);
        return u8(v).u8(v >> 8);
    }
    Bytes &u24(unsigned v)
    {
        if (big)
            return u8(v >> 16).u8(v >> 8).u8(v);
        return u8(v).u8(v >> 8).u8(v >> 16);
    }
    Bytes &u32(uint32_t v)
    {
        if (big)
            return u16(v >> 16).u16(v);
        return u16(v).u16(v >> 16);
    }
    Bytes &f32(float f)
    {
        uint32_t v;
        // Copies the bit pattern, so that a float follows the file's byte order as an integer
        // does.
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // The text must not be longer than width, since width - n is unsigned. A text of exactly width
    // characters gets no terminating zero.
    Bytes &text(const char *s, size_t width)
    {
        size_t n = strlen(s);
        b.insert(b.end(), s, s + n);
        return zeros(width - n);
    }
    Bytes &raw(const std::vector<uint8_t> &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Overwrites at an offset already written.
    void put_u16(size_t at, unsigned v)
    {
        // The scratch buffer takes over the byte order, so a patched value looks like an appended
        // one.
        Bytes t;
        t.big = big;
        t.u16(v);
        std::memcpy(&b[at], t.b.data(), 2);
    }
    void put_u32(size_t at, uint32_t v)
    {
        Bytes t;
        t.big = big;
        t.u32(v);
        std::memcpy(&b[at], t.b.data(), 4);
    }
    std::string str() const { return std::string(b.begin(), b.end()); }
};

// A directory being built for a version 2/12 file (no scrambling).
struct DirBuilder {
    // The size is that of one element, not of the whole payload; the offset counts from the start
    // of the file.
    struct E {
        int tag;
        uint32_t count;
        uint32_t offset;
        unsigned size;
    };
    std::vector<E> entries;
    void add(int tag, uint32_t count, size_t offset, unsigned size) { entries.push_back({tag, count, uint32_t(offset), size}); }
    // Appends the directory and fills the head (magic in the file's order, version, count, offset).
    void finish(Bytes &f, int version)
    {
        size_t dir = f.size();
        for (const E &e : entries) {
            if (f.big)
                f.u8(e.tag).u24(e.count);
            else
                f.u8(e.tag).u24(e.count);
            // An entry takes 12 bytes: tag 1, count 3, offset 4, size 2 and 2 of padding.
            f.u32(e.offset).u16(e.size).u16(0);
        }
        std::memcpy(f.b.data(), f.big ? "URRP" : "PRRU", 4);
        f.put_u16(4, unsigned(version));
        f.put_u16(6, 0);
        f.put_u16(8, unsigned(entries.size()));
        f.put_u16(10, 0);
        // This offset was taken before the entries were appended, so it points at the first of
        // them.
        f.put_u32(12, uint32_t(dir));
    }
};

// The same design in both byte orders, built from the stored layouts.
inline std::vector<uint8_t> prru_foreign_fixture(bool big)
{
    Bytes f;
    f.big = big;
    // Room for the head, which finish overwrites at the end.
    f.zeros(16);
    DirBuilder d;
    // An entry is added before its payload is written, because f.size() is then the payload's
    // offset.
    d.add(0, 1, f.size(), 24);
    f.u32(3).u32(2).u32(1).u32(1).u16(1181).u16(3).u8(6).u8(big ? 2 << 5 : 2).u16(0);
    d.add(1, 1, f.size(), 20);
    f.u16(1).u16(0).u32(30).u32(40).u32(5).u32(6);
    d.add(20, 1, f.size(), 16);
    f.u32(11811000).u32(1000000).u8(0).u8(6).u16(0).u32(3);
    d.add(30, 1, f.size(), 64);
    f.u8(4).zeros(63);
    d.add(2, 3, f.size(), 4);
    f.u8(0).u8(1).u8(2).u8(3).u8(0).u8(4).u8(5).u8(6).u8(0).u8(7).u8(8).u8(9);
    d.add(3, 1, f.size(), 128);
    f.text("note", 128);
    d.add(6, 1, f.size(), 8);
    f.u32(uint32_t(-5)).u32(70000);
    // One record is 4 + 2 + 40 + 40 + 256 + 256 + 1 + 6 + 1 = 606 bytes.
    d.add(21, 2, f.size(), 606);
    for (int k = 0; k < 2; k++) {
        f.u8(10).u8(20).u8(30).u8(0).u16(unsigned(3 + k)).text("layer", 40).text("", 40);
        for (int t = 0; t < 256; t++)
            f.u8(unsigned(t));
        f.zeros(256).u8(uint8_t(-20)).zeros(6).u8('c');
    }
    d.add(24, 6, f.size(), 1);
    f.u8(0).u8(1).u8(1).u8(2).u8(0).u8(0);
    // The 256 bytes cover the name, the count of 2 and a zero word. The two entries of 100 bytes
    // follow outside that size.
    d.add(23, 1, f.size(), 256);
    f.text("Blue", 250).u16(2).u32(0);
    // Entry flags: the other byte order keeps the kind in bits 5-7 and "present" in bit 4.
    unsigned lab = big ? (2 << 5 | 1 << 4) : (2 | 8), num = big ? (3 << 5 | 1 << 4) : (3 | 8);
    f.u8(1).u8(2).u8(3).u8(lab).text("lab", 32).u32(522500).u32(uint32_t(-125000)).u32(30000).zeros(52);
    f.u8(4).u8(5).u8(6).u8(num).text("num", 32).u32(77).zeros(60);
    d.add(25, 1, f.size(), 16548);
    f.u8(1).u8(2).u8(3).u8(0).u32(100).u32(200).u8(1).zeros(3).u32(8).u32(9).u32(10).u32(11).u32(0);
    f.zeros(16548 - 36).u8(1).u8(0).u8(1).u8(0);
    d.add(26, 1, f.size(), 6928);
    f.u8(42).zeros(6927);
    d.add(27, 1, f.size(), 12);
    f.u32(0xAABBCC).u32(2).u32(0).u32(0).u32(2);
    // Two line offsets, left zero until the position of each line's data is known.
    size_t t11 = f.size();
    d.add(11, 2, t11, 4);
    f.zeros(8);
    d.add(10, 2, f.size(), 2);
    f.u16(2).u16(4);
    f.put_u32(t11, uint32_t(f.size()));
    // The value lies in the low 6 bits with the count less one above it: 1 | 2 << 6 is three
    // pixels of 1. The second line's words make 1 + 2 pixels.
    f.u16(1 | 2 << 6);
    f.put_u32(t11 + 4, uint32_t(f.size()));
    f.u16(0x20 | 2).u16(1 | 1 << 6);
    d.finish(f, 12);
    return f.b;
}

// Runs fn in a child whose files may not grow past `limit` bytes; its result.
template <class F> int with_file_limit(rlim_t limit, F fn)
{
    // The limit is set in a child because a lowered hard limit cannot normally be raised again.
    pid_t pid = fork();
    if (pid == 0) {
        // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips the exit handlers and stdio flushing inherited from the parent. An exit
        // status has 8 bits, so a result of -1 arrives as 255.
        _exit(fn() & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}
