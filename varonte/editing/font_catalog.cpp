// Font catalogue: scanning, grouping by family, merging, and the text face.
#include "varonte/editing/font_catalog.h"

#include "libs/base/sys.h"
#include "varonte/printing/label_canvas.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

FontCatalog g_catalog;
FT_Face g_text_face = nullptr;

constexpr int font_max_faces = 20;

std::string style_or_regular(const std::string &s) { return s.empty() ? std::string("Regular") : s; }

// A style the family already has (a font installed twice) is kept once.
bool font_has_style(const FontFamily &f, const std::string &style)
{
    for (const FontStyle &s : f.styles)
        if (s.style_name == style)
            return true;
    return false;
}

} // namespace

FontCatalog *font_catalog() { return &g_catalog; }

void font_add_style(FontCatalog *cat, const std::string &family, const std::string &path,
                    const std::string &style, int face_index)
{
    // Lookup uses the family name as given, but a new family is stored with its first letter
    // upper-cased. Two faces of "gothic" therefore make two entries named "Gothic", which
    // font_merge_families later folds into one. A family is created with one style, so its style 0
    // exists.
    FontStyle st{style, path, static_cast<int16_t>(face_index)};
    for (FontFamily &f : cat->families) {
        if (f.name == family) {
            if (!font_has_style(f, style))
                f.styles.push_back(std::move(st));
            return;
        }
    }
    FontFamily f;
    f.name = family;
    if (!f.name.empty())
        f.name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(f.name[0])));
    f.styles.push_back(std::move(st));
    cat->families.push_back(std::move(f));
}

void font_scan_file(FontCatalog *cat, const char *path, FontFaceOpen open, void *ctx)
{
    FontFaceInfo info;
    if (!open(ctx, path, 0, &info) || !info.scalable || !info.charmap)
        return;
    // A face naming no family cannot be grouped (an empty name would absorb every family).
    if (info.family.empty())
        return;
    std::string last = style_or_regular(info.style);
    font_add_style(cat, info.family, path, last, 0);
    // Only neighbouring styles are compared: faces styled Regular, Bold, Bold keep indexes 0 and 1
    // and end the scan at 2. Unlike face 0, these need not be scalable or have a charmap.
    for (int i = 1; i < font_max_faces; i++) {
        FontFaceInfo more;
        if (!open(ctx, path, i, &more))
            break;
        std::string style = style_or_regular(more.style);
        if (style == last)
            break;
        if (more.family.empty())
            break;
        font_add_style(cat, more.family, path, style, i);
        last = style;
    }
}

void font_scan_folder(FontCatalog *cat, const char *folder, FontFaceOpen open, void *ctx)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes it repeatable which file wins when two hold
    // the same family and style, as font_add_style keeps the first.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = std::string(folder) + "/" + n;
        font_scan_file(cat, path.c_str(), open, ctx);
    }
}

void font_merge_families(FontCatalog *cat)
{
    std::vector<FontFamily> &fam = cat->families;
    // After a byte-wise sort, a name lying between a prefix and one of its extensions starts with
    // that prefix too, so comparing a family with its left neighbour is enough. The stable sort
    // keeps equal names in scan order, so the earlier scanned style wins.
    std::stable_sort(fam.begin(), fam.end(), [](const FontFamily &a, const FontFamily &b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    size_t i = 1;
    while (i < fam.size()) {
        const std::string &shorter = fam[i - 1].name;
        const std::string &longer = fam[i].name;
        size_t n = shorter.size();
        if (longer.compare(0, n, shorter) != 0 || longer.size() < n) {
            i++;
            continue;
        }
        std::string suffix;
        // Skipping n + 1 characters drops the separator as well: "Gothic Narrow" folded into
        // "Gothic" gives "Narrow " with the joining space. Equal names leave the suffix empty.
        if (longer.size() > n)
            suffix = longer.substr(std::min(longer.size(), n + 1)) + " ";
        // A folded family with a single style takes the suffix alone as its style name; one with
        // Regular and Bold yields "Narrow Regular" and "Narrow Bold".
        bool alone = fam[i].styles.size() == 1 && !suffix.empty();
        for (const FontStyle &s : fam[i].styles) {
            std::string name = alone ? suffix : suffix + s.style_name;
            if (!font_has_style(fam[i - 1], name))
                fam[i - 1].styles.push_back(FontStyle{name, s.path, s.face_index});
        }
        // The erase invalidates both name references and moves the next family to i, which stays
        // put so that this one is tested against the same shorter name.
        fam.erase(fam.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void font_catalog_finish(FontCatalog *cat)
{
    // Merging comes first because it sorts and erases families, which would leave an index chosen
    // earlier pointing at another one.
    font_merge_families(cat);
    cat->current_family = 0;
    for (size_t i = 0; i < cat->families.size(); i++) {
        if (cat->families[i].name == "Baskerville") {
            cat->current_family = static_cast<int>(i);
            break;
        }
    }
    cat->built = true;
}

std::vector<std::string> font_system_files()
{
    // A file with several faces can be listed several times; the set keeps its path once and
    // supplies the name order.
    std::set<std::string> files;
    if (!FcInit())
        return {};
    FcPattern *pat = FcPatternCreate();
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcObjectSet *os = FcObjectSetBuild(FC_FILE, FC_FONTFORMAT, nullptr);
    FcFontSet *set = FcFontList(nullptr, pat, os);
    if (set) {
        for (int i = 0; i < set->nfont; i++) {
            FcChar8 *file = nullptr;
            FcChar8 *format = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch)
                continue;
            const char *f = reinterpret_cast<const char *>(format);
            // Both strings are owned by the font set, so the path is copied before
            // FcFontSetDestroy frees them.
            if (std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0)
                files.insert(reinterpret_cast<const char *>(file));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return {files.begin(), files.end()};
}

bool font_face_open_freetype(void *ctx, const char *path, int index, FontFaceInfo *info)
{
    auto lib = static_cast<FT_Library>(ctx);
    FT_Face face = nullptr;
    if (!lib || FT_New_Face(lib, path, index, &face) != 0)
        return false;
    info->scalable = FT_IS_SCALABLE(face);
    info->charmap = face->charmap != nullptr || FT_Select_Charmap(face, FT_ENCODING_APPLE_ROMAN) == 0;
    // The names belong to the face and are copied before FT_Done_Face frees it.
    info->family = face->family_name ? face->family_name : "";
    info->style = face->style_name ? face->style_name : "";
    FT_Done_Face(face);
    return true;
}

void *font_text_face() { return g_text_face; }

int font_catalog_open()
{
    font_init();
    auto lib = static_cast<FT_Library>(font_library());
    FontCatalog *cat = &g_catalog;
    if (!cat->built) {
        cat->families.clear();
        cat->current_style = 0;
        for (const std::string &f : font_system_files())
            font_scan_file(cat, f.c_str(), font_face_open_freetype, lib);
        std::string docs = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Fonts";
        font_scan_folder(cat, docs.c_str(), font_face_open_freetype, lib);
        font_catalog_finish(cat);
    }
    // The previous face is closed on each call, even when the choice is unchanged, so a pointer
    // taken earlier from font_text_face is dead after this.
    if (g_text_face) {
        FT_Done_Face(g_text_face);
        g_text_face = nullptr;
    }
    if (cat->families.empty() || !lib)
        return 0;
    if (cat->current_family < 0 || cat->current_family >= static_cast<int>(cat->families.size()))
        cat->current_family = 0;
    const FontFamily &fam = cat->families[static_cast<size_t>(cat->current_family)];
    // A style index left over from a family with more styles, say 5 in one with 2, falls back to
    // 0.
    if (cat->current_style < 0 || cat->current_style >= static_cast<int>(fam.styles.size()))
        cat->current_style = 0;
    const FontStyle &st = fam.styles[static_cast<size_t>(cat->current_style)];
    if (FT_New_Face(lib, st.path.c_str(), st.face_index, &g_text_face) != 0) {
        g_text_face = nullptr;
        return 0;
    }
    if (!g_text_face->charmap)
        FT_Select_Charmap(g_text_face, FT_ENCODING_APPLE_ROMAN);
    return 1;
}
