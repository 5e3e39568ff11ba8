// Where the places of the file dialogs (sys_volume_list) are read from.
#pragma once

// The tables sys_volume_list reads from then on: the system's own ("/proc/self/mounts",
// "/etc/rfstab") unless set; null gives the system's back. A test sets the places its
// dialogs show, whatever the machine has mounted.
void sys_volume_tables(const char *mounts_path, const char *rfstab_path);
