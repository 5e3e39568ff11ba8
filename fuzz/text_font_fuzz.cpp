// A font file placed in "(Varonte)/Fonts": the catalogue scans it, and every style it adds
// draws a text into a small grey design, antialiased and hard, at the sizes of the face's
// embedded bitmap strikes and at one outline size.
#include "fuzz/fuzz_document.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/editing/text_tool.h"
#include "varonte/printing/label_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {
std::string fonts;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_document_home("text_font");
    fonts = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Fonts";
    std::error_code ec;
    std::filesystem::create_directories(fonts, ec);
    font_init();
    Document &d = cur_doc;
    d.width = 96;
    d.height = 40;
    d.colours = 256;
    d.image_mode = MODE_GREY;
    pal_alloc(nullptr);
    if (doc_new_raster(nullptr, 0) != 0)
        abort();
    doc_init_rows(0, 0);
    brush_settings_defaults(&brush_settings);
    brush_settings.opacity = 200;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz_write_file(fonts + "/font.ttf", data, size))
        return 0;
    FontCatalog *cat = font_catalog();
    cat->families.clear();
    font_scan_folder(cat, fonts.c_str(), font_face_open_freetype, font_library());
    font_catalog_finish(cat);
    const StrokePoint baseline[2] = {{4, 30, 1, 0}, {90, 26, 1, 0}};
    for (size_t f = 0; f < cat->families.size(); f++)
        for (size_t s = 0; s < cat->families[f].styles.size(); s++) {
            cat->current_family = int(f);
            cat->current_style = int(s);
            if (!font_catalog_open())
                continue;
            // Small sizes: a hostile outline makes FreeType render bitmaps that grow with the
            // square of the size, which is FreeType's time, not the drawing's.
            auto face = static_cast<FT_Face>(font_text_face());
            std::vector<int> sizes{12};
            for (int i = 0; i < std::min(face->num_fixed_sizes, 2); i++)
                if (face->available_sizes[i].y_ppem >> 6 <= 48)
                    sizes.push_back(int(face->available_sizes[i].y_ppem >> 6));
            for (int px : sizes)
                for (int aa : {1, 0})
                    text_draw_image(face, baseline, "Ag\x01", px, aa);
            undo_reset();
        }
    return 0;
}
