// Colour folder files (".cfd"): one colour library, a 32-byte head and its entries.
// Written as version 11; versions 3, 5, 9 and 10, files of the other byte
// order and headerless lists of 72-byte records are read too.
#pragma once
#include "libs/base/prru_records.h"

// Writes the library (head and its `count` entries) through a temporary file
// beside `path`; the old file stays untouched unless everything was written. 0 or -1.
int cfd_write(const char *path, const ColorLibrary *library);

// A new block (free with free()) of the head and count + 1 entries, the spare one zeroed,
// or null: errno 3003 for a file that is no colour folder; a missing file or a
// short head keep the system's error number.
ColorLibrary *cfd_read(const char *path);
