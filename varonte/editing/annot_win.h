// The annotations dialog: mode 1 the design's annotations, mode 2 the preferences' defaults.
#pragma once

// Opened with event 3; runs until it closes and stores the annotations back.
int annot_list_dialog(int event, int mode);
// Creates (3), redraws (5, 6) and edits annotation window index.
int annot_window(int event, int index);
// The window width of annotation index; the text width into *width.
int annot_measure_text(int index, int *width);
