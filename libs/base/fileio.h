// Files of the suite are built under a temporary name beside their target and
// renamed over it once complete, so a failed write never destroys the old file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Creates a new file beside `target` (same folder, so the rename stays on one
// file system) and returns its descriptor, or -1 with errno set. The final
// name (a link's target) and the temporary name are returned newly allocated.
int file_temp_beside(const char *target, char **final_path, char **temp_path);

// Writes all n bytes to fd, through interruptions; 0, or the reason (an errno value).
int file_write_whole(int fd, const void *data, size_t n);
// Writes a whole file that way; 0, or -1 with errno set and the old file untouched.
int file_write_atomic(const char *path, const void *data, size_t n);
// Publishes the complete file `temp` under the name `target`, which it never replaces: 0 with
// temp gone, or -1 with errno set (EEXIST: the name is taken) and temp left in place. Where the
// file system can neither rename without replacing nor make hard links (vfat, some network
// shares), target is created exclusively and temp copied into it.
int file_publish_new(const char *temp, const char *target);
// Reads up to max bytes from the start of a file; the count, or -1 when it cannot be
// opened (errno tells why). `no_follow` refuses a symbolic link.
long file_read_prefix(const char *path, void *buf, size_t max, bool no_follow = false);
// Reads a whole regular file of at most max bytes; false when it cannot.
bool file_read_all(const char *path, size_t max, std::vector<uint8_t> *out);
