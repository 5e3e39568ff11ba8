// Message box: the first form reports on the console and answers with the first button.
#include "libs/xw/xw.h"

#include <cstdio>

int XwMessageBox(int, const char *title, const char *text, ...)
{
    fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
    return 1;
}
