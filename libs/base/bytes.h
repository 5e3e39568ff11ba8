// Byte order of stored and sent records: every field is read and written
// through these, so a record's layout never depends on the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t bytes_swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t bytes_swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bytes_swap64(uint64_t v) { return __builtin_bswap64(v); }

inline uint16_t get_u16le(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t get_u16be(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_u32be(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline int16_t get_i16le(const uint8_t *p) { return int16_t(get_u16le(p)); }
inline int32_t get_i32le(const uint8_t *p) { return int32_t(get_u32le(p)); }

inline void put_u16le(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32le(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void put_u16be(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_u32be(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// A 16- or 32-bit field in a record of either byte order.
inline uint16_t get_u16(const uint8_t *p, bool big) { return big ? get_u16be(p) : get_u16le(p); }
inline uint32_t get_u32(const uint8_t *p, bool big) { return big ? get_u32be(p) : get_u32le(p); }
inline void put_u16(uint8_t *p, uint16_t v, bool big) { big ? put_u16be(p, v) : put_u16le(p, v); }
inline void put_u32(uint8_t *p, uint32_t v, bool big) { big ? put_u32be(p, v) : put_u32le(p, v); }

inline double get_f64le(const uint8_t *p)
{
    uint64_t u = uint64_t(get_u32le(p)) | (uint64_t(get_u32le(p + 4)) << 32);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline void put_f64le(uint8_t *p, double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    put_u32le(p, uint32_t(u));
    put_u32le(p + 4, uint32_t(u >> 32));
}

// Copies a text into a fixed field: cut to width - 1, NUL-filled to the end.
inline void put_text(uint8_t *p, size_t width, const char *s)
{
    size_t n = s ? strnlen(s, width - 1) : 0;
    std::memcpy(p, s, n);
    std::memset(p + n, 0, width - n);
}
// Reads a fixed text field that need not be terminated into out[width].
inline void get_text(const uint8_t *p, size_t width, char *out)
{
    size_t n = strnlen(reinterpret_cast<const char *>(p), width - 1);
    std::memcpy(out, p, n);
    std::memset(out + n, 0, width - n);
}
// Safe bounded copy into a char buffer of `size` bytes; returns 1 when it was cut.
inline int copy_text(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    int cut = n >= size;
    if (cut)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return cut;
}
