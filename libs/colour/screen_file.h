// Screen files ".efx": a halftone screen with its threshold matrix.
#pragma once
#include "libs/colour/screen.h"

#include <cstddef>
#include <cstdint>

enum {
    SCREEN_FILE_VERSION = 257,        // written; 256 and 4 are read too
    SCREEN_FILE_HEAD_SIZE = 8,        // "PRRU", version, 0
    SCREEN_FILE_HEADER_SIZE = 816,    // versions 256 and 257
    SCREEN_FILE_V4_HEADER_SIZE = 568, // version 4: 32-bit words
    // Larger than any generated tile (2048) or cell taken from an image (1024);
    // a file asking for more is not a screen.
    SCREEN_FILE_MAX_SIDE = 4096,
};

// 0 when the whole file was written, 1 otherwise (an existing file stays as it was).
int screen_write(const char *path, const ScreenRecord *screen);
// A new screen, or null for a file that is not a readable screen.
ScreenRecord *screen_read(const char *path);
// The same reader over a file's bytes in memory.
ScreenRecord *screen_read_memory(const uint8_t *data, size_t size);
// The 816-byte header of a screen in the written (little-endian) order.
void screen_file_header_write(const ScreenRecord *screen, uint8_t out[SCREEN_FILE_HEADER_SIZE]);
