// Memory manager of the open design: a private heap per image, file-backed
// mapped blocks for large flat tables, and the one fatal path.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemCounters {
    uint64_t used_bytes; // the heap's own sizes of every block taken
    struct MemHeap *heap;
    int32_t heap_exists;
};
extern MemCounters mem_counters;

// Largest block either allocator gives: callers stay below 2 GiB minus the header.
constexpr size_t MEM_BLOCK_MAX = 0x7FFFFFF0u;
// Header ahead of a mapped block's data: descriptor and mapped length.
constexpr size_t MEM_MAP_HEADER = 16;

void mem_init();
void mem_heap_create();
void mem_heap_destroy();
size_t mem_heap_block_size(const void *block); // the heap's size of a block (>= the size asked)

void *malloc_i(size_t size);
void *realloc_i(void *block, size_t size);
void free_i(void *block);

void *malloc_m(size_t size);
void *calloc_m(size_t count, size_t size);
void *realloc_m(void *block, size_t size);
void free_m(void *block);
size_t mem_mapped_size(const void *block);

[[noreturn]] void mem_fatal_error(const char *label, long number);
