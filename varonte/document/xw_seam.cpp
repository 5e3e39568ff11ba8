#include "varonte/document/xw_seam.h"
#include "varonte/document/seam.h"
#include <cstdio>

// Without a display the box goes to the standard error stream; the first button answers.
VT_SEAM int XwMessageBox(const char *kind, const char *title, const char *message, ...)
{
    fprintf(stderr, "%s %s: %s\n", kind ? kind : "", title ? title : "", message ? message : "");
    return 1;
}
