// The image-file library as the daemon calls it. When platform/ufx is part of the tree its
// header is used; until then a small stand-in with the same calls reads and writes a plain
// file of its own, enough for the raster server and its tests.
#pragma once
#if __has_include("platform/ufx/ufx.h")
#include "platform/ufx/ufx.h"
#define PRINTD_UFX_STANDIN 0
#else
#define PRINTD_UFX_STANDIN 1
#include <cstddef>
#include <cstdint>

enum {
    UFX_ERR_SILENT = 3000,
    UFX_ERR_VERSION = 3001,
    UFX_ERR_HEADER = 3002,
    UFX_ERR_FORMAT = 3003,
    UFX_ERR_WRITE = 3004,
    UFX_ERR_DATA = 3005,
};

struct UfxColorEntry {
    uint8_t r, g, b;
    uint8_t kind;
    char name[32];
    int32_t device[3];
    float lab[3];
};

struct UfxColorway {
    char name[256];
    int32_t count;
    UfxColorEntry *entries;
};

struct UfxLayer {
    int16_t tones;
    uint8_t r, g, b;
    char name[40];
};

struct UfxGroup {
    uint8_t r, g, b;
    int32_t count;
    uint32_t *indices;
};

struct UfxImageInfo {
    char name[256];
    char description[64];
    int32_t width, height;
    int32_t repeat_width, repeat_height;
    int32_t step_x, step_y;
    double x_res, y_res;
    int32_t colors;
    int32_t layer_count;
    int32_t colorway_count;
    uint8_t *palette;
    UfxLayer *layers;
    UfxColorway *colorways;
    UfxGroup *groups;
    int32_t group_count;
    int32_t combination_mode;
};

struct UfxImage {
    UfxImageInfo *info;
    struct UfxState *state;
};
typedef UfxImage *UfxHandle;

UfxHandle UFX_Open(const char *path, const char *mode);
int UFX_Close(UfxHandle h);
int UFX_WriteInfo(UfxHandle h);
int UFX_ReadRGBLine(UfxHandle h, int row, uint8_t *rgb);
int UFX_ReadIndexLine(UfxHandle h, int row, uint32_t *indices);
int UFX_WriteRGBLine(UfxHandle h, const uint8_t *rgb);
int UFX_WriteIndexLine(UfxHandle h, const uint16_t *indices);
void *UFX_Alloc(size_t bytes);
int UFX_GetError();
#endif
