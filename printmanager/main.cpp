// VarontePrint: the printer manager. "-c" loads the settings and ends.
#include "libs/xw/xw.h"
#include "printmanager/printmgr.h"

int main(int argc, char **argv)
{
    XwAppRun(argc, argv, printmgr_main);
}
