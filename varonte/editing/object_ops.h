// What the object pixel operators share with merging: the colour map, the layer
// flags, the average cache and the reader of packed object rows.
#pragma once
#include "varonte/editing/object.h"
#include <cstddef>
#include <cstdint>

// Per object colour: the design index it becomes, -1 to keep the design pixel; null
// when no map was built.
extern int32_t *obj_colour_map;
// Per design layer: 1 when the object's layers reach it.
extern uint8_t obj_layer_in[48];

// Average cache of mapped merging: 2^21 design indices keyed by the averaged colour
// at 7 bits a channel. Taken on first use, freed at the end of a merge.
enum : uint32_t {
    OBJ_AVG_KEYS = 1u << 21,
    OBJ_AVG_EMPTY = 0xFFFFFFFFu,
    OBJ_AVG_FAILED = 0xFFFFFFFEu, // the palette took no more colours: k' stands
};
extern uint32_t *obj_avg_cache;
void obj_avg_cache_free();

// Result of the mapping walk for object colour k over design colour a.
enum { OBJ_MAP_NONE = 0, OBJ_MAP_MATCH = 1, OBJ_MAP_AVERAGE = 3 };
int obj_map_walk(const Document *object, uint32_t a, uint32_t k, uint32_t *to);

// Reader of one packed object row in the object's stored form. Past the data it gives
// OBJ_NO_PIXEL, which no object colour is.
enum : uint32_t { OBJ_NO_PIXEL = 0xFFFFFFFFu };
struct ObjReader {
    const uint8_t *p, *end;
    int kind;          // PRRU_ENC_RUNS, PRRU_ENC_U16, PRRU_ENC_U24
    int bits;
    uint32_t mask;     // (1 << bits) - 1
    uint32_t left;     // pixels left in the current run
    uint32_t value;
};
void obj_reader_init(ObjReader *r, const Document *object, const uint8_t *packed, size_t length);
uint32_t obj_reader_next(ObjReader *r);
void obj_reader_skip(ObjReader *r, int64_t n);

// Writing object rows into the design's segments (the merge under way).
void obj_merge_rows(Document *object, int row, int x, int n, const uint8_t *packed, size_t length);
void doc_write_object_row(int row, int a, int b);
void obj_write_doc_run(int row, int start, int segment, int n);
