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

struct Bytes {
    std::vector<uint8_t> b;
    bool big = false;

    size_t size() const { return b.size(); }
    Bytes &u8(unsigned v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes &u16(unsigned v)
    {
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
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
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
            f.u32(e.offset).u16(e.size).u16(0);
        }
        std::memcpy(f.b.data(), f.big ? "URRP" : "PRRU", 4);
        f.put_u16(4, unsigned(version));
        f.put_u16(6, 0);
        f.put_u16(8, unsigned(entries.size()));
        f.put_u16(10, 0);
        f.put_u32(12, uint32_t(dir));
    }
};

// Runs fn in a child whose files may not grow past `limit` bytes; its result.
template <class F> int with_file_limit(rlim_t limit, F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(fn() & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}
