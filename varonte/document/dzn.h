// Design document calls made by the store.
#pragma once
enum { DZN_SAVE_AS = 16, DZN_SAVE = 32 };
// Saves the open design; 0 saved, -1 failed.
int dzn_save(const char *name, int mode);
