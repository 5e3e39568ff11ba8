// Undo journal calls made by the store.
#pragma once
// Journals a segment before its first change in the current step; with free_flag the
// block is freed afterwards (unless the segment does not own it). 1, or 0 when
// journaling had to stop.
int undo_journal_segment(int row, int column, int free_flag);
