#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/colourtools_seam.h"
#include "varonte/shell/app.h"
#include "libs/base/cfd.h"
#include "libs/base/sys.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

static void set_name(ColorEntry *e, const char *text)
{
    snprintf(e->name, sizeof e->name, "%s", text);
}

static int parse_spot(const char *text, ColorEntry *e)
{
    int channels = 0;
    for (int n = 0; n < 12; n++) {
        const char *p = strchr(text, 'a' + n);
        if (!p)
            p = strchr(text, 'A' + n);
        if (!p)
            continue;
        if (!isdigit(static_cast<unsigned char>(p[1])))
            return 0;
        int v = atoi(p + 1);
        if (v > 100)
            return 0;
        reinterpret_cast<uint8_t *>(e->values.i)[n] = uint8_t(v * 255 / 100);
        channels++;
    }
    if (!channels)
        return 0;
    e->flags = COLOR_KIND_SPOT | CE_PRESENT;
    set_name(e, text);
    return 1;
}

int cw_parse_entry_value(const char *text, ColorEntry *e, int gamut_profile)
{
    *e = {};
    if (!text || !*text)
        return 0;
    if (text[0] == '+')
        return parse_spot(text + 1, e);
    bool lch = text[0] == '*';
    float v[3];
    char tail;
    if (sscanf(text + (lch ? 1 : 0), "%f %f %f%c", &v[0], &v[1], &v[2], &tail) == 3) {
        float L, a, b;
        if (lch) {
            if (v[0] < 0 || v[0] > 100 || v[1] < 0 || v[1] > 100 || v[2] < 0 || v[2] > 360)
                return 0;
            color_lch_to_lab(v[0], v[1], v[2], L, a, b);
        } else if (strchr(text, '.')) {
            if (v[0] < 0 || v[0] > 100 || v[1] < -127 || v[1] > 127 || v[2] < -127 || v[2] > 127)
                return 0;
            L = v[0], a = v[1], b = v[2];
        } else {
            for (float c : v)
                if (c < 0 || c > 255)
                    return 0;
            e->r = uint8_t(v[0]), e->g = uint8_t(v[1]), e->b = uint8_t(v[2]);
            e->flags = COLOR_KIND_RGB | CE_PRESENT;
            if (gamut_profile > 0 && color_profile_rgb_to_lab(gamut_profile, e->r, e->g, e->b, &e->values.f[0],
                                                              &e->values.f[1], &e->values.f[2]) == 0)
                e->flags = COLOR_KIND_LAB | CE_PRESENT;
            set_name(e, text);
            return 1;
        }
        e->values.f[0] = L, e->values.f[1] = a, e->values.f[2] = b;
        e->flags = COLOR_KIND_LAB | CE_PRESENT;
        cw_entry_to_rgb(e);
        set_name(e, text);
        return 1;
    }
    int r, g, b;
    if (!color_code_parse(text, &r, &g, &b))
        return 0;
    e->r = uint8_t(r), e->g = uint8_t(g), e->b = uint8_t(b);
    e->flags = COLOR_KIND_RGB | CE_PRESENT;
    if (strchr(text, '-') || strchr(text, '+'))
        set_name(e, text);
    return 1;
}

void cw_cfd_search_file(const std::string &folder, const std::string &file, const char *name,
                        std::vector<ColorSearchResult> &out)
{
    std::string path = folder + "/" + file;
    ColorLibrary *lib = cfd_read(path.c_str());
    if (!lib)
        return;
    size_t n = strlen(name);
    const ColorEntry *e = clib_entries(lib);
    for (int i = 0; i < lib->count; i++)
        if (n <= sizeof e[i].name && strncmp(e[i].name, name, n) == 0)
            out.push_back({file, e[i]});
    free(lib);
}

std::vector<ColorSearchResult> cw_cfd_search(const char *folder, const char *name, const char *current_library)
{
    std::vector<ColorSearchResult> out;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &de : std::filesystem::directory_iterator(folder, ec)) {
        std::string f = de.path().filename().string();
        if (sys_wildcard_match("*.cfd", f.c_str()))
            files.push_back(f);
    }
    std::sort(files.begin(), files.end());
    std::string first = std::string(current_library ? current_library : "") + ".cfd";
    auto it = std::find(files.begin(), files.end(), first);
    if (it != files.end()) {
        files.erase(it);
        files.insert(files.begin(), first);
    }
    for (const std::string &f : files)
        cw_cfd_search_file(folder, f, name, out);
    return out;
}

int cw_search_step(int position, int count, int key)
{
    switch (key) {
    case '+': case '2': case '3': case '6': case KEY_PAGEDOWN: case KEY_DOWN: case KEY_RIGHT:
        return std::min(position + 1, std::max(count - 1, 0));
    case '-': case '4': case '8': case '9': case KEY_PAGEUP: case KEY_UP: case KEY_LEFT:
        return std::max(position - 1, 0);
    default:
        return position;
    }
}

// Lab entries through the display profile; device integers clamped to bytes.
void cw_entry_to_rgb(ColorEntry *e)
{
    int kind = e->flags & COLOR_KIND_MASK;
    if (kind == COLOR_KIND_LAB) {
        int R = 0, G = 0, B = 0;
        int outside = color_profile_lab_to_device(ui_state.display_profile, e->values.f[0], e->values.f[1],
                                                  e->values.f[2], &R, &G, &B);
        e->r = uint8_t(R), e->g = uint8_t(G), e->b = uint8_t(B);
        e->flags = uint8_t((e->flags & ~CE_OUT_OF_GAMUT) | CE_RGB_DERIVED | (outside ? CE_OUT_OF_GAMUT : 0));
    } else if (kind == COLOR_KIND_DEVICE) {
        auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        e->r = clamp(e->values.i[0]), e->g = clamp(e->values.i[1]), e->b = clamp(e->values.i[2]);
    }
}
