// Undo and redo over 20 steps. A step is a journal of the segments it touched,
// a copy of the palette, a snapshot of the whole design, or a copy of the
// combination table; journals and copies live in the private temporary folder.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

struct PaletteEntry;

enum {
    UNDO_NONE = 0,
    UNDO_SEGMENTS = 1,
    UNDO_PALETTE = 3,
    UNDO_DOCUMENT = 4,
    UNDO_COMBOS = 5,
};
enum { UNDO_STACK = 0, REDO_STACK = 1, UNDO_MAX_STEPS = 20, UNDO_SLOTS = 21 };

struct UndoEntry {
    uint32_t kind;
    uint32_t journaled;    // segments written to the journal in this step
    std::string path;      // temporary file of kinds 1, 4 and 5
    PaletteEntry *palette; // kind 3: copy of the palette entries; kind 1 redo: the colours appended
    int32_t palette_count;
    // Kind 1 steps that appended colours: the colour count and index bits on the other side
    // of the step (before it on the undo stack, after it on the redo stack); bits 0: none.
    int32_t colours_at;
    uint8_t bits_at;
    uint32_t raster;       // doc_raster_serial of the design the step applies to
    std::string doc_path;  // kind 4: the design's name when the snapshot was taken
};

// Journal records: an 8-byte header, then the segment's bytes as stored.
//   u32 row (the whole row number: designs may be taller than 18 bits can name)
//   u32 column in bits 0-7, index bits in bits 8-12, variant in bit 14,
//       byte size in bits 16-28
enum { UNDO_RECORD_HEADER = 8 };

extern UndoEntry undo_stacks[2][UNDO_SLOTS];
extern uint8_t undo_counts[2];

void undo_reset();
// Kind 4 without a snapshot (the preference off, or the snapshot could not be written)
// cannot be undone: the history ends there, and the status bar says so.
void undo_begin_step(int kind);
// Journals a segment before its first change in the current step; with free_flag the
// block is freed afterwards (unless the segment does not own it). 1, or 0 when
// journaling had to stop.
int undo_journal_segment(int row, int column, int free_flag);
int undo_journal_values(int row, int column, const uint32_t *values);
void undo_close_step();
// The step just begun (an open segment step, or the palette step on top of the undo stack)
// began when the palette held colours entries at bits index bits: undoing it also takes
// back the colours appended since, and redo of a segment step appends them again.
void undo_note_palette(int colours, int bits);
// A colour appended for the command about to begin its segment step (a typed colour made
// a palette entry) while the palette held colours entries at bits index bits: the step,
// when it is the next one begun, takes it back with its own.
void undo_note_palette_ahead(int colours, int bits);
void undo_push_document();
void undo_revert_step();
void undo_redo_step();
void undo_drop_oldest(int stack);
void undo_clear_all();

// The write call of the journals, replaceable to simulate a full disk.
extern ssize_t (*undo_write)(int fd, const void *buf, size_t n);
