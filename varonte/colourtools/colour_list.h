// Foreign colour lists: ".atl" atlas files, ".aco" swatch files, text import in seven
// layouts and text export.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libs/base/prru_records.h"

enum { ATL_HEAD = 606, ATL_PAGE_HEAD = 50, ATL_PATCH = 198, ATL_PATCHES = 400 };

// The libraries read from bytes (the files' readers use them); null with errno set.
ColorLibrary *atl_read_bytes(const uint8_t *data, size_t size);
ColorLibrary *aco_read_bytes(const uint8_t *data, size_t size);

// A text list in layout 1-7 as a new library of whole pages. *short_line is set when a
// line had too few fields (the entries before it are kept); *lines, when given, is the
// text's line count (lines past CLIB_MAX_COUNT are left out). Null without lines.
ColorLibrary *clib_import_text_data(const char *data, size_t size, int layout, int *short_line,
                                    size_t *lines = nullptr);
// The import of a named file in a layout into the current library; 1 done, 0 failed
// (an error box was shown), -1 refused by the discard question.
int clib_import_text_file(const char *path, int layout);
// The export lines of a library named name into f; 0, or -1 when a write failed.
int clib_export_lines(FILE *f, const char *name, const ColorLibrary *lib);
// The export file "<name cut at '.'>.txt" in folder (null: the current folder); 1
// written, 0 nothing to write, -1 failed (errno set). The file takes disk_name (the
// library's name as the disk has it, clib_disk_name) when given, else the UTF-8 form of
// library_name.
int clib_export_to(const char *folder, const char *library_name, const ColorLibrary *lib,
                   const char *disk_name = nullptr);
// Colour-list files (".atl", ".aco"): a new library (free with free()) or null.
ColorLibrary *atl_read(const char *path);
ColorLibrary *aco_read(const char *path);
// The Library menu's text import and export.
void clib_import_text();
void clib_export_text();
