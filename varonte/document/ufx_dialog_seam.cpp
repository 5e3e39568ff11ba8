#include "varonte/document/ufx_dialog_seam.h"
#include "varonte/document/seam.h"

// The dialogs do not exist yet: every dialog is cancelled.
VT_SEAM int ufx_open_file_dialog(const char *, char *, size_t, const char *, int) { return 0; }
VT_SEAM int ufx_save_file_dialog(const char *, char *, size_t, int *, int *, const char *, const char *) { return 0; }
