// A font file placed in "(Varonte)/Fonts": the catalogue scans it, and every style it adds
// draws a text, antialiased and hard, at the sizes of the face's embedded bitmap strikes and
// at one outline size: into a small grey design and a layered one, on a level baseline (where
// the strikes are used) and a tilted one; as the text tool's preview on a zoomed canvas; and
// on the label canvas with the file as the label font, level and turned.
#include "fuzz/fuzz_document.h"
#include "libs/xw/xw.h"
#include "varonte/document/layer.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/editing/text_tool.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {
std::string fonts;

void make_design(bool layered)
{
    doc_free();
    Document &d = cur_doc;
    d.width = 96;
    d.height = 40;
    d.colours = layered ? 1 : 256;
    d.image_mode = MODE_GREY;
    pal_alloc(nullptr);
    if (doc_new_raster(nullptr, 0) != 0)
        abort();
    doc_init_rows(0, 0);
    ui_state.view_w = d.width; // the preview's cells show the design
    ui_state.view_h = d.height;
    if (layered) {
        layer_init(3);
        layer_set_rgb(1, 0xC02040);
        layer_set_tone_count(1, 4);
        layer_set_rgb(2, 0x2040C0);
        layer_set_tone_count(2, 3);
        d.combo_table = static_cast<uint8_t *>(calloc_m(seg_format_current->max_colors, 3));
        d.palette[0] = PaletteEntry{0, 255, 255, 255};
        doc_set_mode(MODE_LAYERS);
        layer_sel = {};
        layer_sel.selected[1] = layer_sel.selected[2] = 1;
        for (int k = 0; k < 3; k++) {
            layer_sel.all[k] = 1;
            layer_sel.paint_level[k] = 255;
        }
    }
    brush_settings.current_tones = layered; // the layered design also takes the current combination
}

// The text tool's preview canvas: 120 x 60 pixels at zoom 2, the design's cells shown.
void make_view()
{
    XwWin *main_win = XwCreateWindow(-7, 0, 0, 400, 300, nullptr);
    ui_state.main_window = main_win;
    ui_state.canvas = XwCreateWindow(main_win, 0, 0, 300, 200, nullptr);
    XwShowWindow(main_win, 1);
    XwShowWindow(ui_state.canvas, 1);
    XwFlushEvents(0, 0);
    if (view_resize(120, 60) != 0 || !view_store_make(0))
        abort();
    ui_state.zoom_in = 2;
    ui_state.zoom_out = 1;
    ui_state.origin_x = ui_state.origin_y = 0;
    ui_state.panes_across = ui_state.panes_down = 1;
}

void draw_all(FT_Face face, const std::vector<int> &sizes)
{
    static const StrokePoint level[2] = {{4, 30, 1, 0}, {90, 30, 1, 0}};
    static const StrokePoint tilted[2] = {{4, 30, 1, 0}, {90, 26, 1, 0}};
    for (int px : sizes)
        for (int aa : {1, 0}) {
            text_draw_image(face, level, "Ag\x01", px, aa);
            text_draw_image(face, tilted, "Ag\x01", px, aa);
            TextToolState &s = text_state;
            s.points[0] = level[0];
            s.points[1] = level[1];
            snprintf(s.text, sizeof s.text, "Ag");
            s.length = 2;
            s.size = px;
            s.antialias = aa;
            text_render(1);
        }
    undo_clear_all(); // as the program does: the steps' files are deleted
}

} // namespace

// fontconfig loses part of the configuration it parses when the display starts: that is
// the library's, found by any input that leaves a cache of ours grown.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_document_home("text_font");
    setenv("VARONTE_DISPLAY", "headless", 1);
    fonts = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Fonts";
    std::error_code ec;
    std::filesystem::create_directories(fonts, ec);
    XwInit("text_font_fuzz", "", XW_INIT_NOREG);
    app_init_globals();
    font_init();
    make_view();
    brush_settings_defaults(&brush_settings);
    brush_settings.opacity = 200;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fonts + "/font.ttf";
    if (!fuzz_write_file(path, data, size))
        return 0;
    FontCatalog *cat = font_catalog();
    cat->families.clear();
    font_scan_folder(cat, fonts.c_str(), font_face_open_freetype, font_library());
    font_catalog_finish(cat);
    for (bool layered : {false, true}) {
        make_design(layered);
        for (size_t f = 0; f < cat->families.size(); f++)
            for (size_t s = 0; s < cat->families[f].styles.size(); s++) {
                cat->current_family = int(f);
                cat->current_style = int(s);
                if (!font_catalog_open())
                    continue;
                // Small sizes: a hostile outline makes FreeType render bitmaps that grow with
                // the square of the size, which is FreeType's time, not the drawing's.
                auto face = static_cast<FT_Face>(font_text_face());
                std::vector<int> sizes{12};
                for (int i = 0; i < std::min(face->num_fixed_sizes, 2); i++)
                    if (face->available_sizes[i].y_ppem >> 6 <= 48)
                        sizes.push_back(int(face->available_sizes[i].y_ppem >> 6));
                draw_all(face, sizes);
            }
    }
    doc_free();

    // The same file as the label font.
    canvas_font_override(path.c_str());
    if (LabelCanvas *c = canvas_new(80, 60)) {
        canvas_fill(c, 0xFFFFFF);
        for (int px : {12, 16})
            for (int angle : {0, 90}) {
                canvas_draw_text(c, px, "Ag\x01", 4, 4, 0x102030, angle);
                canvas_draw_text(c, px, "Ag\x01", 4, 40, 0x102030, 0, angle);
            }
        canvas_free(c);
    }
    canvas_font_override(nullptr);
    return 0;
}
