// The folders of processes in the temporary folder (sys_temp_subfolder).
#pragma once

// Whether a name is that of a process's own temporary folder: "p<pid>".
bool sys_is_process_folder(const char *name);
