// Image import and export: foreign images become designs (indexed, layered from
// multichannel files, or RGB quantised to a palette or split into cyan, magenta and
// yellow layers), and the open design is written through the image-file library.
#pragma once
#include <cstdint>
#include <string>

struct UfxImageInfo;

// Import commands and what they allow.
struct ImportLimits {
    int colours; // the colour limit
    int levels;  // levels per layer of a CMY import, 0 none
};
ImportLimits doc_import_limits(int command);
// Level table of a CMY import of L levels: q[v] = ((v(L-1)/255)*255)/(L-1).
void doc_import_level_table(int levels, uint8_t *q);
// The record of a foreign image checked against the design limits before anything is
// allocated; 0 when it can be imported, else the error number to show.
int doc_import_check(const UfxImageInfo *info);

// The name a design imported from source gets: the source's with the extension ".dzn"
// (added when it has none); empty when a design's name cannot hold it.
std::string doc_import_design_name(const char *source);
// Replaces the open design by the image (null: asks for it), a new design named by
// doc_import_design_name; an import that fails leaves the open design as it was.
void doc_import(const char *path, int command);
// Writes the open design in the format (id, option) of the save dialog; 0 written.
int doc_export(const char *path, int format, int option);
