// Menus: the first forms of the calls the event loop makes. No native menus exist
// yet, so no menu is found and a popup chooses nothing.
#include "libs/xw/xw.h"

XwMenuItem *XwFindMenuByHandle(uintptr_t)
{
    return nullptr;
}

int XwPopupMenu(XwMenuItem *)
{
    return 0;
}
