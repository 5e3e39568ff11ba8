// The font catalogue: the scalable TrueType and OpenType faces of the machine (found by
// fontconfig) and of "(Varonte)/Fonts" in the documents folder, grouped by family, with
// the chosen family and style and the one open text face the text tool draws with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FontStyle {
    std::string style_name; // "Regular" when the face has none, or a name made by merging
    std::string path;       // full path of the font file
    int16_t face_index;     // 0-19
};

struct FontFamily {
    std::string name; // first character upper-cased
    std::vector<FontStyle> styles;
};

// What a face source tells of face `index` of a file.
struct FontFaceInfo {
    bool scalable = false;
    bool charmap = false; // has a charmap, or accepted Apple Roman
    std::string family;   // empty when the face names none
    std::string style;    // empty when the face names none
};

// Opens face `index` of path into info; false when it does not open.
using FontFaceOpen = bool (*)(void *ctx, const char *path, int index, FontFaceInfo *info);

struct FontCatalog {
    std::vector<FontFamily> families;
    int current_family = 0;
    int current_style = 0;
    bool built = false;
};

// The program's catalogue.
FontCatalog *font_catalog();

// Adds the faces of one file (face 0 scalable with a charmap; faces 1-19 until one fails
// to open or repeats the previous style name).
void font_scan_file(FontCatalog *cat, const char *path, FontFaceOpen open, void *ctx);
// The plain files of a folder, full names, in name order; a missing folder adds nothing.
void font_scan_folder(FontCatalog *cat, const char *folder, FontFaceOpen open, void *ctx);
void font_add_style(FontCatalog *cat, const std::string &family, const std::string &path,
                    const std::string &style, int face_index);
// Sorts the families byte-wise and folds each family whose name extends another's into it.
void font_merge_families(FontCatalog *cat);
// Merges, then picks "Baskerville" as the current family when present, else family 0.
void font_catalog_finish(FontCatalog *cat);

// The scalable TrueType/OpenType files fontconfig knows, each once, in name order.
std::vector<std::string> font_system_files();
// The FreeType face source (uses the program's font engine handle).
bool font_face_open_freetype(void *ctx, const char *path, int index, FontFaceInfo *info);

// 1 when the catalogue holds a family and its current style is open as the text face, 0
// when it is empty. The first call builds the catalogue.
int font_catalog_open();
// The open text face (an FT_Face), or null.
void *font_text_face();
