// Kept apart from the other file helpers so tests can stand in for the dialogs.
#include "varonte/document/file_dialog.h"
#include "libs/base/bytes.h"
#include "platform/ufx/ufx_dialog.h"

#include <cstdio>
#include <cstring>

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
                         const char *start_folder, const char *, const UfxFileType *types)
{
    char buf[UFX_PATH_SIZE];
    if (!compose(buf, path, start_folder))
        return 0;
    return UFX_SaveFileDialog(title, buf, format, option, nullptr, types) ? give_back(buf, path, path_size) : 0;
}
