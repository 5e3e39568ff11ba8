// Row access: the only way pixels of the open design are read and written,
// directly or through an editing session of expanded segments.
#pragma once
#include <cstdint>

enum {
    LINE_DIRECT = 0,      // in a session: direct callbacks, session kept
    LINE_CACHED = 1,      // in a session: session callbacks
    LINE_START = 3,       // start a session
    LINE_END = 4,         // flush, then end
    LINE_FLUSH = 9,       // re-encode every expanded segment; the session stays
    LINE_END_NO_FLUSH = 12,
};
enum {
    LINE_IN_SESSION = 3,
    LINE_NO_SESSION = 4,
    LINE_MAX_NODES = 4096,
};

void line_get(uint32_t *buffer, int row, int x, int n);
void line_put(const uint32_t *buffer, int row, int x, int n);
void line_get_rows(uint32_t *buffer, int row, int x, int count, int n);
void line_put_rows(const uint32_t *buffer, int row, int x, int count, int n);
int line_set_mode(int command);

void line_read_direct(uint32_t *buffer, int row, int x, int n);
void line_write_direct(const uint32_t *buffer, int row, int x, int n);
void line_read_cached(uint32_t *buffer, int row, int x, int n);
void line_write_cached(const uint32_t *buffer, int row, int x, int n);
void line_write_segment(int row, int column, const uint32_t *values, int offset, int count);

uint32_t *line_cache_touch(int row, int column);
void line_cache_write(int row, int column, const uint32_t *values, int offset, int count);
int line_cache_adopt(int row, int column);
void line_move_marker_bit(uint32_t *values, int count, int old_bits);
int line_cache_count(); // segments the session holds expanded
