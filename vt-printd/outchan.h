// Output channels: where a driver's bytes go, by the printer's connection kind.
#pragma once
#include <cstddef>
#include <string>

// 0 success, 1 failure. A file printer's folder that could not take the file leaves errno
// saying why; a name refused leaves it 0.
int out_open();
// The folder a file printer's output goes into, as the disk names it.
std::string out_folder();
// 0 while the parallel port reports errors, else 1.
int out_lpt_error();
// n = 0: the length of the text. 0 success, 1 failure.
int out_write(const void *data, size_t n);
// Closes the channel; a second call does nothing.
void out_close();
void out_flush();
// The page failed: out_close removes what was written instead of keeping or sending it.
void out_discard();
// Sends a finished temporary LPR file: 0, 1 (no connection) or 4 (transfer failed).
int LPR_Send(const char *path);
// The kind of the open channel: 0 none, 'F' file, 'R' LPR temporary file, ...
int out_kind();
// The open channel's path (file or temporary file); "" when none.
const char *out_path();
