// File helpers every file command uses: the dialogs, the overwrite question,
// the error box, and copying and moving files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Error numbers of the image-file layers (beside the system's errno values).
enum {
    FILE_ERR_REPORTED = 3000, // already reported: nothing is shown
    FILE_ERR_FORMAT = 3001,
    FILE_ERR_HEADER = 3002,
    FILE_ERR_IMAGE = 3003,
    FILE_ERR_COLOURS = 3004,
    FILE_ERR_IMAGE2 = 3005,
};

struct UfxFileType;

// types: the file types offered ({description, "*.ext"}, ending with a null description);
// null offers the image formats. state: as ufx_open_file_dialog's. text: the file type the
// save dialog starts on, as ufx_save_file_dialog takes it.
int file_open_dialog(const char *title, char *path, size_t path_size, const char *start_folder, int options,
                     const UfxFileType *types = nullptr, uint8_t *state = nullptr);
int file_save_dialog(const char *title, char *path, size_t path_size, int *format, int *option,
                     const char *start_folder, const char *text, const UfxFileType *types = nullptr);
// The file type of designs, "*.dzn" with its description in the user's language, as a list
// of one for the dialogs.
const UfxFileType *file_design_types();
// 1 when path does not exist or the user agrees to replace it, else 0. The question names
// the file as the lists show it.
int file_confirm_overwrite(const char *path);
// The text shown for an error number; null when nothing is shown.
const char *file_error_text(int err);
// Shows text, or without text the current error number's text; nothing without a main window.
void file_error_box(const char *text);
// A chosen path into its fixed field (size bytes), whole or not at all: a path cut to fit
// would name another file. False, the field untouched and the user told, when it does not fit.
bool file_path_store(char *field, size_t size, const char *path);
// 0 copied, 1 failed (the target is then removed). A file is never copied onto itself.
int file_copy_progress(const char *title, const char *source, const char *target);
// 0 moved, else the failing call's result; across file systems a copy, then the source removed.
int file_move(const char *title, const char *source, const char *target);

// The system calls the helpers use, replaceable to simulate failures.
struct FileIo {
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    int (*rename)(const char *from, const char *to);
};
extern FileIo file_io;
