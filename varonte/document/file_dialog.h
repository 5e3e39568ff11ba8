// The image-file library's open and save dialogs, as the file helpers call them.
#pragma once
#include <cstddef>
#include <cstdint>

struct UfxFileType;

// Each fills path (path_size bytes) with the chosen file; 1 chosen, 0 cancelled. A bare
// name in path is proposed in start_folder; options 2 offers the colourway choice. types
// lists the file types offered, null for the image formats; state, when given, is the
// dialog state block (UFX_STATE_SIZE bytes) whose type entry tells the type chosen.
int ufx_open_file_dialog(const char *title, char *path, size_t path_size, const char *start_folder, int options,
                         const UfxFileType *types, uint8_t *state = nullptr);
// Also gives the chosen format id and its option. text names the file type the dialog starts
// on (its description or one of its patterns, "*.dzn"); without it, or when it names none
// offered, the dialog starts on the proposed file's own type.
int ufx_save_file_dialog(const char *title, char *path, size_t path_size, int *format, int *option,
                         const char *start_folder, const char *text, const UfxFileType *types);
