// Typed colours of the colourway editor: colour values (RGB, Lab, LCh, spot
// percentages, colour codes) and colour names searched in the colour folder.
#pragma once
#include <string>
#include <vector>

#include "libs/base/prru_records.h"

// A typed value into out (cleared first): 1 valid, 0 not. gamut_profile, when
// not 0, gives RGB input its Lab.
int cw_parse_entry_value(const char *text, ColorEntry *out, int gamut_profile);

struct ColorSearchResult {
    std::string file; // the colour folder file's name, as shown
    ColorEntry entry;
};
// Entries of every ".cfd" file of folder whose name begins with name (case-sensitive);
// the file of the current library first (current_library: its file's own name without
// ".cfd", as clib_disk_name gives it), unreadable files skipped.
std::vector<ColorSearchResult> cw_cfd_search(const char *folder, const char *name, const char *current_library);
void cw_cfd_search_file(const std::string &folder, const std::string &file, const char *name,
                        std::vector<ColorSearchResult> &out);
// Browsing several results: the next or previous position, kept inside 0..count - 1.
int cw_search_step(int position, int count, int key);

enum { CW_DIALOG_W = 560, CW_DIALOG_H = 95 };
// The colour entry dialog (mode 3): a typed value or a colour name searched in the colour
// folder; the accepted colour goes into the current colour (ui_current_color_entry).
// With a name, the search runs at once and a single hit is accepted without the window.
// 1 accepted, 0 cancelled.
int cw_color_entry_dialog(int mode, const char *name, int unused);
