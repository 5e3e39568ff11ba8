// System layer: special folders, listings, trees, places, processes,
// threads, random numbers, temporary names and ctime dates.
#pragma once
#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

enum {
    SYS_FOLDER_PROGRAM = 0,
    SYS_FOLDER_PROFILE = 1,
    SYS_FOLDER_TEMP = 2,
    SYS_FOLDER_COMMON_DATA = 3,
    SYS_FOLDER_DOCUMENTS = 4,
    SYS_FOLDER_DESKTOP = 5,
    SYS_FOLDER_PROGRAM_FILES = 6,
};

// One entry of a listing of this machine's folders: the name whole, as the system holds it.
struct DirItem {
    std::string name;
    uint32_t size = 0; // bytes, clamped to 0xFFFFFFFF
    uint32_t time = 0; // modification time, seconds since 1970 UTC
};

// One listed name as the print server sends it: the 48-byte little-endian wire record.
struct DirEntry {
    char name[40];   // NUL-terminated, at most 39 characters
    uint32_t size;   // bytes, clamped to 0xFFFFFFFF
    uint32_t time;   // modification time, seconds since 1970 UTC
};
static_assert(sizeof(DirEntry) == 48, "DirEntry is a 48-byte wire record");

// Fills a wire entry; false when name does not fit whole (a cut name would name another file).
bool dir_entry_set(DirEntry *e, const char *name, uint32_t size, uint32_t time);
void dir_entry_write(const DirEntry *e, uint8_t out[48], bool big_endian = false);
void dir_entry_read(const uint8_t in[48], DirEntry *e, bool big_endian = false);

// Listing flags and sort codes.
enum : uint32_t {
    SYS_LIST_FOLDERS = 0x4000,
    SYS_LIST_FILES = 0x8000,        // passed by callers, not tested
    SYS_LIST_TOTAL = 0x40000000,    // with SYS_LIST_FOLDERS: "." carries the total in KB
    SYS_LIST_DOTNAMES = 0x80000000, // also names beginning with '.'
};
enum {
    SYS_SORT_REVERSE = 1,
    SYS_SORT_NAME = 2,
    SYS_SORT_TIME = 4,
    SYS_SORT_SIZE = 8,
    SYS_SORT_WHOLE = 0x10,
};

// The folder of an index, any length the system allows; "" with errno set when it cannot be
// had (made, or found).
const char *sys_special_folder(int index);
void sys_folder_cache_clear(); // drops the cached folders (after VARONTE_HOME changes)
// The path folder index stands for, made or not (for messages when it cannot be made).
std::string sys_special_folder_wanted(int index);
// Non-zero when a file can be made in folder; else the reason, when asked.
int sys_folder_check(const char *folder, std::string *reason);
void sys_publish_install_dir(const char *name);
// Later temporary folders and names are "<temp>/<name>", a private folder of its own
// (a process's own temporary files); "" goes back to the shared one.
void sys_temp_subfolder(const char *name);
// Whether a name is that of a process's own temporary folder: "p<pid>".
bool sys_is_process_folder(const char *name);
// A new, empty, exclusively created file "<temp>/.%X%X.<kind>"; "" with errno set on failure.
std::string sys_temp_name(const char *kind);
int sys_mkdir(const char *path); // non-zero on success; an existing folder counts as success
void sys_disk_space(uint64_t *total, uint64_t *free_bytes);
// Free bytes of the disk that holds folder (UINT64_MAX when unknown).
uint64_t sys_disk_free(const char *folder);
// Memory the system can still give a process, in bytes (UINT64_MAX when unknown).
uint64_t sys_memory_available();
// Sets a file's access and modification times (seconds); 0, or -1 with errno set.
int sys_set_file_time(const char *path, time_t atime, time_t mtime);
// Told the path of every spool file just written (the print server's uploads, the print
// daemon's LPR files); nothing needs telling on this platform.
void sys_file_written(const char *path);

// The entries of folder that match patterns ('|' or ',' between them), every name and path
// whole; empty when there are none (a listing of folders holds at least "..").
std::vector<DirItem> sys_list_dir(const char *folder, const char *patterns, uint32_t flags, int sort);
int sys_dir_compare(const DirItem *a, const DirItem *b); // by the last listing's sort code
int sys_dir_compare_by(const DirItem *a, const DirItem *b, int sort);
// Windows-style wildcard match ('*', '?'), without regard to case; "*.*" matches every name.
bool sys_wildcard_match(const char *pattern, const char *name);

struct DirTreeNode {
    uint8_t open;
    uint8_t depth;
    uint8_t mark;
    char path[253];
    char *name;             // inside path
    int16_t child_count;
    DirTreeNode *children;  // one block per parent
};
DirTreeNode *dirtree_open(const char *path);
void dirtree_expand(DirTreeNode *node);
int dirtree_collect(DirTreeNode *node, DirTreeNode **out);
void dirtree_clear_marks(DirTreeNode *node);
int dirtree_is_marked(const DirTreeNode *node);
void dirtree_free(DirTreeNode *node);

enum { SYS_MAX_PLACES = 50 };
struct VolumeEntry {
    char label[40];
    char path[PATH_MAX]; // any folder the system takes
    char host[65];  // server of a network place, else empty
    uint32_t flags; // bits 2-7: row index
};
VolumeEntry *sys_volume_list(int *count);
// The same from given mount and place tables (fixtures in tests).
VolumeEntry *sys_volume_list_from(const char *mounts_path, const char *rfstab_path, int *count);
int sys_volume_compare(const VolumeEntry *a, const VolumeEntry *b);

// Processes: argument vectors go to the child as they are (no shell, no quoting).
// Children inherit only the standard descriptors and those named in `keep_fds`.
struct SysSpawnOptions {
    int stdin_fd = -1;   // -1: inherit
    int stdout_fd = -1;
    int stderr_fd = -1;
    const int *keep_fds = nullptr;
    int keep_count = 0;
    const char *cwd = nullptr;
    const char *const *env = nullptr; // "NAME=value" entries that the child's environment takes, null-ended
};
intptr_t sys_spawn(const char *program, const char *const *argv); // argv: arguments after the program, null-ended; may be null
intptr_t sys_spawn(const char *program, ...) __attribute__((sentinel));
// The child's process, or -1 with errno telling why the program could not be started.
intptr_t sys_spawn_opts(const char *program, const char *const *argv, const SysSpawnOptions *opts);
// Waits up to timeout_ms (-1 forever) for a spawned child; its exit code, -1 on timeout or error.
int sys_process_wait(intptr_t handle, int timeout_ms);
// A started program nobody waits for: a thread of its own waits for it, so that it leaves
// no zombie when it ends. Returns handle (a failed start, <= 0, is passed through).
intptr_t sys_process_reap(intptr_t handle);
// Path of a sibling program of the running one (program folder + name).
std::string sys_program_path(const char *name);

intptr_t sys_start_thread(void (*function)(void *), void *argument);
[[noreturn]] void sys_end_thread();
int sys_sleep(int milliseconds);
// Waits in steps of 25 ms while cond() holds, for at most ms of the monotonic clock (-1 without
// end): a busy machine that stretches each step does not stretch the wait. True when cond()
// ended.
bool sys_wait_while(const std::function<bool()> &cond, int ms);
const char *sys_user_name();

int sys_random();
void sys_srandom(uint32_t seed);

int64_t sys_parse_ctime(const char *text);
