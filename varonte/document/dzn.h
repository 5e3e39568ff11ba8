// Design documents (".dzn"): the program's own file, a version-14 container
// holding the header, palette, selection, annotations, layers, combination
// table, colourways, outline, output settings and the segments as stored.
#pragma once

struct PrruFile;
struct Document;
struct PrruInfo;

// Save modes: anything but DZN_SAVE_AS is a plain save (callers pass 32; undo snapshots 8).
enum { DZN_SAVE_AS = 16, DZN_SAVE = 32, DZN_SAVE_SNAPSHOT = 8 };
enum { DZN_OPEN_RELOAD = 1, DZN_OPEN_DIALOG = 2, DZN_OPEN_PATH = 4 };

// Rows loaded so far while a design opens (0 when none is loading).
extern int doc_loading_row;

// Saves the open design: 0 saved, -1 failed, 1 a save-as cancelled or handed to export.
int dzn_save(const char *name, int mode);
// The header fields of tag 100.
void dzn_fill_info(const Document *d, PrruInfo *info);
// The record's header fields from tag 100.
void dzn_header_from_info(Document *d, const PrruInfo *info);
// Tags 100 to 28/23; 1 on the first failed tag, else 0.
int dzn_write_doc_tags(PrruFile *file, const Document *d);
// Replaces the open design on success; keeps it when the file is refused before its header.
void dzn_open(const char *name, int mode, int repair);
// Header, raster and outline from a temporary design, keeping palette, layers and
// colourways, and how the design shows its markers; with restore also the tools and the
// current colour. title names the progress (what the reload finishes).
void dzn_reload_pixels(const char *name, int restore, const char *title);
