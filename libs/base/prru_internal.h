// Shared inside the container's sources only.
#pragma once
#include "libs/base/prru.h"

#include <cerrno>
#include <cstdint>

inline int prru_fail(int err)
{
    errno = err;
    return -1;
}

int prru_file_encoding(const PrruFile *file);
int prru_index_bits(const PrruFile *file);
// Reads n bytes at offset; 0, or -1 (errno 3001 for data outside the file).
int prru_read_at(PrruFile *file, int64_t offset, void *buffer, size_t n);
// True when n bytes at offset lie inside the file.
bool prru_span_ok(const PrruFile *file, int64_t offset, int64_t n);
// Appends n bytes at the end of a file being written; 0 or -1.
int prru_append(PrruFile *file, const void *data, size_t n);
// Appends a directory entry for data about to be written at the end.
int prru_add_entry(PrruFile *file, int tag, int64_t count, int64_t offset, int size);

// Older versions (1, 6, 7, 8) and older records.
int prru_read_old_header(PrruFile *file, int version, const uint8_t head[8]);
int prru_old_line_packed(PrruFile *file, int line, uint8_t *buffer);
int prru_old_read_block(PrruFile *file, uint8_t *buffer, int length);
void prru_old_runs(const PrruFile *file, uint8_t *data, int length);
int prru_old_palette(PrruFile *file, const PrruTagEntry *e, PaletteEntry *out, int32_t count);
int prru_load_layer_descs(PrruFile *file);
int prru_copy_layer_descs(PrruFile *file, PrruLayerDesc **out);
void prru_free_layer_descs(PrruLayerDesc *descs, int count);
int prru_layers_from_descs(PrruFile *file, LayerRecord **out);
int prru_read_old_colorways(PrruFile *file, Colorway **out);
int prru_build_descs_for_v2(PrruFile *file, const LayerRecord *layers, int count);
int prru_write_descs_v2(PrruFile *file, const uint8_t *table);
