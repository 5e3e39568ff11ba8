// Container calls made by the store.
#pragma once
#include <cstddef>
#include <cstdint>
// Frees what the container's tag reader returned, with its nested arrays, and nulls the pointer.
void prru_free_tag(void **data, int tag, int count);

// Reads the segment sizes (tag 10, one u16 per segment, row-major) of the design
// file at path into sizes[count], and the file offset where the segment data start
// and the container's mode. 0, or -1 when the file or its tag 10 cannot be read or
// holds fewer than count sizes.
int doc_map_read_sizes(const char *path, uint16_t *sizes, size_t count, int64_t *data_start, int *mode);
