// The current halftone screen and the screen files of the Rasters folder.
#include "varonte/printing/ui/screen_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

// Keeps the current halftone screen together with its name and open screening, reads and writes
// screens in the Rasters folder, and converts the screen dialog's list rows and typed text.
// Loading goes from name to path to record, then swaps the record in and copies it to efx_work; a
// failed read returns before the swap, so the old screen survives. File lists occupy fixed slots
// that pair each shown text with its name on disk until the caller frees the list.
ScreenRecord efx_work;

std::string efx_folder()
{
    const char *docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    return std::string(docs ? docs : "") + "/(Varonte)/Rasters";
}

std::string efx_path(const char *name)
{
    // Names on disk come from lists, typed names' entries, design files and job files: only
    // plain names in the folder.
    if (!name || !printsrv_plain_name(name, 256))
        return "";
    return efx_folder() + "/" + name;
}

// Takes ownership of the record: a later call with a different one frees it. Passing the record
// that is already current only reopens its screening, and null leaves neither screen nor
// screening.
void efx_set_current(ScreenRecord *screen)
{
    // The screening was opened on the old record, so it is closed before that record is freed.
    if (ui_state.screening)
        screen_close(static_cast<ScreenContext *>(ui_state.screening));
    ui_state.screening = nullptr;
    if (current_screen && current_screen != screen)
        screen_free(current_screen);
    current_screen = screen;
    if (screen)
        ui_state.screening = screen_open(screen, nullptr, nullptr, 0);
}

int efx_load(const char *name)
{
    std::string path = efx_path(name);
    if (path.empty())
        return 1;
    ScreenRecord *s = screen_read(path.c_str());
    if (!s)
        return 1;
    efx_set_current(s);
    efx_work = *s;
    copy_text(ui_state.screen_name, sizeof ui_state.screen_name, name);
    return 0;
}

static bool ends_with_efx(const char *name)
{
    size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".efx") == 0;
}

int efx_save_name(const char *file)
{
    if (!current_screen || !file)
        return -1;
    std::string name = file;
    if (!ends_with_efx(file))
        name += ".efx";
    // Tested with the extension added and before anything is written, so the name stored below is
    // never cut short and always matches the file.
    if (name.size() >= sizeof ui_state.screen_name)
        return -1;
    std::string path = efx_path(name.c_str());
    if (path.empty())
        return -1;
    sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)").c_str());
    sys_mkdir(efx_folder().c_str());
    if (screen_write(path.c_str(), current_screen) != 0)
        return -1;
    copy_text(ui_state.screen_name, sizeof ui_state.screen_name, name.c_str());
    return 0;
}

bool efx_parse_number(const char *text, double *out)
{
    if (!text)
        return false;
    char buf[64];
    copy_text(buf, sizeof buf, text);
    for (char *p = buf; *p; p++)
        if (*p == ',')
            *p = '.';
    char *end;
    // Only the start of the text has to be a number: "12,5 mm" gives 12.5. "inf" and "nan" do
    // parse, hence the finite test; on failure *out stays untouched.
    double v = strtod(buf, &end);
    if (end == buf || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// ---- lists of screen files ----

namespace {
constexpr int kListSlots = 10;
// A null list marks a free slot. Entry i of list, texts and names is the same item.
struct ListSlot {
    const char **list;
    std::vector<std::string> *texts; // as shown
    std::vector<std::string> *names; // as on disk
    size_t first_file;               // the entries before it are the blank entry or tone specs
};
ListSlot list_slots[kListSlots];
} // namespace

const char **efx_file_list(int kind)
{
    int slot = 0;
    while (slot < kListSlots && list_slots[slot].list)
        slot++;
    if (slot == kListSlots)
        return nullptr;
    auto *names = new std::vector<std::string>;
    if (kind == 1)
        names->push_back(" ");
    if (kind == 2)
        for (int levels = 2; levels <= 256; levels *= 2) {
            char buf[120];
            snprintf(buf, sizeof buf, "#%d %s", levels, msg_text(203));
            names->push_back(buf);
        }
    // 1 for kind 1, 8 for kind 2 (#2, #4 and so on to #256), else 0. Only entries from here on are
    // converted from UTF-8.
    const size_t first_file = names->size();
    for (const DirItem &e : sys_list_dir(efx_folder().c_str(), "*", SYS_LIST_FILES, SYS_SORT_NAME))
        names->push_back(e.name);
    auto *texts = new std::vector<std::string>(*names);
    for (size_t i = first_file; i < texts->size(); i++)
        (*texts)[i] = sys_text_from_utf8((*names)[i]);
    // The array points into the strings of texts, so that vector must not change until the list is
    // freed.
    const char **list = new const char *[texts->size() + 1];
    for (size_t i = 0; i < texts->size(); i++)
        list[i] = (*texts)[i].c_str();
    list[texts->size()] = nullptr;
    list_slots[slot] = {list, texts, names, first_file};
    return list;
}

const char *efx_file_list_name(const char **list, int i)
{
    for (const ListSlot &s : list_slots)
        if (list && s.list == list)
            return i >= 0 && size_t(i) < s.names->size() ? (*s.names)[size_t(i)].c_str() : nullptr;
    return nullptr;
}

const char *efx_file_list_typed(const char **list, const char *text)
{
    if (!text || !text[0])
        return nullptr;
    const std::string file = sys_disk_name(efx_folder(), text);
    for (const ListSlot &s : list_slots)
        if (list && s.list == list)
            for (size_t i = 0; i < s.names->size(); i++)
                if (i < s.first_file ? (*s.texts)[i] == text : (*s.names)[i] == file)
                    return (*s.names)[i].c_str();
    return nullptr;
}

// Pointers taken from the list or from the two lookups die with it. A pointer that matches no slot
// is ignored.
void efx_file_list_free(const char **list)
{
    if (!list)
        return;
    for (ListSlot &s : list_slots)
        if (s.list == list) {
            delete[] s.list;
            delete s.texts;
            delete s.names;
            s = {};
            return;
        }
}

// ---- the dialog's value tables ----

namespace {
struct TypeRow {
    int type, flag, slot;
};
const TypeRow type_rows[] = {
    {SCREEN_EMPTY, 0, 518},       {SCREEN_RANDOM, 0, 519},      {SCREEN_FM, 0, 756},
    {SCREEN_AM, 0, 521},          {SCREEN_AM, 1, 754},          {SCREEN_DOT45_SQUARE, 0, 522},
    {SCREEN_DOT45_SQUARE, 1, 793}, {SCREEN_DOT45_DIAMOND, 0, 523}, {SCREEN_HEX, 0, 524},
    {SCREEN_HEX, 1, 755},         {SCREEN_DOT45_ROUND, 0, 525}, {SCREEN_LINE, 0, 396},
    {SCREEN_HILBERT, 0, 0},       {-1, 0, 0},
};
} // namespace

int efx_type_rows() { return 12; }

int efx_type_slot(int index) { return index >= 0 && index < 12 ? type_rows[index].slot : 0; }

// Type and flag must both match: SCREEN_AM gives 3 with flag 0 and 4 with flag 1. An unknown pair
// gives 13, the end row.
int efx_type_index(int type, int flag)
{
    int i = 0;
    for (; type_rows[i].type != -1; i++)
        if (type_rows[i].type == type && type_rows[i].flag == flag)
            return i;
    return i;
}

void efx_type_at(int index, int *type, int *flag)
{
    index = std::clamp(index, 0, int(std::size(type_rows)) - 1);
    *type = type_rows[index].type;
    *flag = type_rows[index].flag;
}

double efx_dot_resolution(int index) { return 1000.0 / ((std::clamp(index, 0, 6) + 2) * 25); }

int efx_dot_index(double used)
{
    // Inverts efx_dot_resolution, where 40 / used equals index + 2. The 0.001 keeps the quotient
    // just short of the whole number: 10 gives -3.9996, cut to -3, hence index 2.
    double q = -40.0 / (used + 0.001);
    if (!std::isfinite(q))
        return 0;
    return std::clamp(-1 - int(std::clamp(q, -1e6, 1e6)), 0, 6);
}

int efx_dpi_from_ppm(double ppm)
{
    // The 0.5 rounds to the nearest: 12 gives 305.3, so 305. Clamping before the cast keeps the
    // value within int.
    double v = ppm * 25.4 + 0.5;
    return std::isfinite(v) ? int(std::clamp(v, -2e9, 2e9)) : 0;
}
