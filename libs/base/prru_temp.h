// Files of the suite are built under a temporary name beside their target and
// renamed over it once complete, so a failed write never destroys the old file.
#pragma once

// Creates a new file beside `target` (same folder, so the rename stays on one
// file system) and returns its descriptor, or -1 with errno set. The final
// name (a link's target) and the temporary name are returned newly allocated.
int prru_temp_beside(const char *target, char **final_path, char **temp_path);
