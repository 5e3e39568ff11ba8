// The image-file library's file dialogs, on the suite's toolkit (libs/xw). They live in
// their own library (vt_ufx_dialogs) so that programs without a user interface link the
// formats alone. Every dialog is modal, placed over the window given to
// UFX_SetOwnerWindow (which stays disabled while it runs), speaks the language given to
// UFX_SetLocale ("it" Italian, anything else English), and needs a toolkit that has made
// its main window; without one a dialog returns 0 at once.
//
// A dialog shows the places (personal, documents and desktop folders, mounted media and
// network places), the sub-folders of the current folder ("..": the parent) and, for
// files, the names in it that match the chosen file type. A click on a place or a
// folder opens it; a click on a file puts its name in the name field, where it keeps the
// file's own name on disk (as does the name a caller proposes), in whichever folder is
// opened, until the text is changed. A name typed there
// may be a file, a folder (absolute or relative, opened on Return or OK) or a pattern
// with '*' or '?' (shows the matching files). OK or Return confirms; Cancel, Escape or
// closing the window cancels.
//
// File names on disk are UTF-8: the dialogs show them in the toolkit's Windows-1252
// (a name that is not UTF-8 shows its bytes as they are), and a typed name becomes the
// entry it names (sys_disk_name), else its UTF-8 form. Path buffers in and out hold paths
// as they are on disk; titles and the texts of designs (colourway names) stay Windows-1252.
//
// The dialogs return non-zero when confirmed, 0 when cancelled; a cancelled dialog
// changes none of the caller's buffers.
#pragma once
#include "platform/ufx/ufx.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct XwWin;
// UFX_SetOwnerWindow with a window of the toolkit; nullptr: the main window.
void ufx_set_owner(XwWin *win);
// A name of the library's format table (a format, an image type, an option) as the dialogs
// show it in their language; any other name as it stands.
const char *ufx_shown_name(const char *name);
// The absolute path on disk of a path typed as text (Windows-1252), relative to `folder`
// unless it starts with '/': each part the entry it names (sys_disk_name), "." and ".."
// taken out.
std::string ufx_typed_path(const std::string &folder, const std::string &text);
// Names on disk (UTF-8) as the lists show them (Windows-1252).
std::vector<std::string> ufx_shown_names(const std::vector<std::string> &names);

enum {
    UFX_PATH_SIZE = PATH_MAX, // path buffers of the dialogs, terminating NUL included: any path the system takes
    UFX_STATE_SIZE = 44,   // the dialog state a caller keeps
};

// The dialog state block: 44 bytes that a caller keeps between dialogs (the main program
// stores its open and save blocks raw in its preferences), or null. A zeroed block means
// the defaults. Bytes not listed are kept as they are.
enum {
    UFX_STATE_TYPE = 3,    // the file type entry shown (0-based): preset by the caller, the chosen one after OK
    UFX_STATE_IMAGE = 4,   // save: the image type entry chosen for that file type (0 = automatic)
    UFX_STATE_OPTION = 5,  // save: the option entry chosen for that file type (0 = the format's default)
};

// A file type offered by a dialog: a description and its patterns, "|" between them
// ("*.tif|*.tiff"). Lists end with an entry whose name is null; a single type is a list
// of one. A null list offers the library's formats: for opening every readable format,
// with "all images" first and "all files" last; for saving every format offered for
// output.
struct UfxFileType {
    const char *name;
    const char *pattern;
};

// path (UFX_PATH_SIZE bytes, in/out): the proposed name; a folder part names the folder
// the dialog starts in (else the current folder). After OK: the chosen file's absolute
// path. The file need not exist (the caller reports a missing file).
// After UFX_OpenFileDialogOptions(2) this dialog also offers the colourways of the
// chosen design; UFX_GetSelectedColorways tells the one chosen (0-based, 0 when none was
// offered or the file has none). Either way the options apply to this one dialog.
int UFX_OpenFileDialog(const char *title, char *path, uint8_t *state, const UfxFileType *types);

// As the open dialog, and the chosen file name carries an extension of the chosen file
// type (the first pattern's, appended when the typed name matches none of the list).
// When the file type is one of the library's formats the dialog also offers its image
// types and options: *format_id gets the image type entry (1-based, 0 = automatic) and
// *format_option the option entry (1-based, 0 = the format's default), the two values
// that UfxImageInfo's format_id and format_option take for UFX_Open "w". Either pointer
// may be null.
int UFX_SaveFileDialog(const char *title, char *path, int *format_id, int *format_option, uint8_t *state,
                       const UfxFileType *types);

// folder (UFX_PATH_SIZE bytes, in/out): the folder to start in (else the current folder);
// after OK the chosen folder's absolute path, an existing folder.
int UFX_ListDirDialog(char *folder);
