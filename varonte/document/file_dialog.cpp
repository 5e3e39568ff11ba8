// Kept apart from the other file helpers so tests can stand in for the dialogs.
#include "varonte/document/file_dialog.h"
#include "libs/base/bytes.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The dialog's path buffer: the caller's path, in start_folder when it names no folder.
bool compose(char out[UFX_PATH_SIZE], const char *path, const char *start_folder)
{
    const char *p = path ? path : "";
    int n = strchr(p, '/') || !start_folder || !*start_folder
                ? snprintf(out, UFX_PATH_SIZE, "%s", p)
                : snprintf(out, UFX_PATH_SIZE, "%s/%s", start_folder, p);
    return n >= 0 && n < UFX_PATH_SIZE;
}

// The chosen path back into the caller's buffer; a path that does not fit is refused, not cut.
int give_back(const char *chosen, char *path, size_t path_size)
{
    if (strlen(chosen) >= path_size)
        return 0;
    copy_text(path, path_size, chosen);
    return 1;
}

// Whether a file type is the one `wanted` names: its description, or one of its patterns
// ("*.tif|*.tiff"; case ignored).
bool names_type(const char *wanted, const char *name, const char *patterns)
{
    if (name && strcmp(name, wanted) == 0)
        return true;
    const size_t n = strlen(wanted);
    for (const char *p = patterns ? patterns : ""; *p;) {
        const char *bar = strchr(p, '|');
        const size_t len = bar ? size_t(bar - p) : strlen(p);
        if (len == n && strncasecmp(p, wanted, n) == 0)
            return true;
        p += len + (bar ? 1 : 0);
    }
    return false;
}

// The entry of the save dialog's file type list that `wanted` names, or -1: the caller's
// types, else the library's formats offered for output, in the library's order.
int save_type_entry(const UfxFileType *types, const char *wanted)
{
    if (!wanted || !*wanted)
        return -1;
    if (types) {
        for (int i = 0; types[i].name; i++)
            if (names_type(wanted, types[i].name, types[i].pattern))
                return i;
        return -1;
    }
    int n = 0, entry = 0;
    const UfxFormatInfo *table = UFX_FormatInfo(&n);
    for (int i = 0; table && i < n; i++) {
        if (!table[i].output)
            continue;
        if (names_type(wanted, table[i].name, table[i].patterns))
            return entry;
        entry++;
    }
    return -1;
}

} // namespace

int ufx_open_file_dialog(const char *title, char *path, size_t path_size, const char *start_folder, int options,
                         const UfxFileType *types, uint8_t *state)
{
    char buf[UFX_PATH_SIZE];
    if (!compose(buf, path, start_folder))
        return 0;
    if (options)
        UFX_OpenFileDialogOptions(options);
    return UFX_OpenFileDialog(title, buf, state, types) ? give_back(buf, path, path_size) : 0;
}

int ufx_save_file_dialog(const char *title, char *path, size_t path_size, int *format, int *option,
                         const char *start_folder, const char *text, const UfxFileType *types)
{
    char buf[UFX_PATH_SIZE];
    if (!compose(buf, path, start_folder))
        return 0;
    uint8_t state[UFX_STATE_SIZE] = {};
    const int entry = save_type_entry(types, text);
    if (entry >= 0 && entry < 256)
        state[UFX_STATE_TYPE] = uint8_t(entry);
    return UFX_SaveFileDialog(title, buf, format, option, entry >= 0 && entry < 256 ? state : nullptr, types)
               ? give_back(buf, path, path_size)
               : 0;
}
