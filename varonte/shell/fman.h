// The Files Manager: a browser for design and image files (folder tree, sorted file list
// with the type of every file, preview with thumbnail and colour strip, information panel)
// and its file operations (new folder, copy, move, delete, rename, each with the sibling
// files of multi-file formats). It runs modal in the workstation (command 533) and as the
// program mode "fman".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct UfxFormatInfo;
struct UfxImageInfo;
struct UfxImage;

// ---- formats ------------------------------------------------------------------------

enum : uint32_t {
    FMAN_SIBLING_ONLY = 0x100, // a sibling extension only: such files are not listed
    FMAN_IMAGE = 0x200,        // a format of the image-file library (previewable)
};
constexpr int FMAN_UNKNOWN_INDEX = 65535, FMAN_MAX_SIBLINGS = 5;

struct FmanFormat {
    std::string extension;   // without the dot
    std::string description; // the type column's text
    std::vector<std::string> siblings; // up to five extensions of the files that belong to it
    uint8_t length = 0;
    uint32_t flags = 0;
    uint16_t index = FMAN_UNKNOWN_INDEX;
};

// The format count; the list is built from the image-file library on the first call.
int fman_format_list();
// The list from the given table (tests give fake tables); replaces a list built before.
void fman_format_list_from(const UfxFormatInfo *table, int count);
const FmanFormat &fman_format_at(int i);
// The format of a file name (extension after the last '.', case ignored); the unknown type
// (empty extension, description " ", index 65535) when none matches.
const FmanFormat *fman_format_of(const char *name);
const FmanFormat *fman_unknown_format();
int fman_compare_names(const char *a, const char *b); // case-insensitive

// ---- file list ----------------------------------------------------------------------

enum { FMAN_SORT_NAME = 311, FMAN_SORT_SIZE = 519, FMAN_SORT_DATE = 520, FMAN_SORT_TYPE = 187 };
constexpr int FMAN_LIST_ROWS = 31, FMAN_TREE_ROWS = 20;

struct FmanEntry {
    std::string name;
    uint64_t size = 0;
    int64_t time = 0; // modification time, seconds since 1970
    const FmanFormat *format = nullptr;
    uint8_t selected = 0;
};

// The files of a folder (hidden names included, sub-folders and sibling-only files left out),
// unsorted; false when the folder cannot be read.
bool fman_read_folder(const char *folder, std::vector<FmanEntry> *out);
// <0, 0, >0 as a sorts before, with or after b in the given column and direction.
int fman_compare_entries(const FmanEntry &a, const FmanEntry &b, int column, int reverse);
void fman_sort(std::vector<FmanEntry> *entries, int column, int reverse);

// The selection model of the list.
struct FmanList {
    std::vector<FmanEntry> entries;
    int top = 0;     // first row shown
    int anchor = -1; // -1: none
};
enum { FMAN_MOD_CTRL = 1, FMAN_MOD_SHIFT = 2 };
// A click on list row `row`: 0 nothing (past the last entry), 1 the selection changed,
// 2 a repeated click on the selected anchor (a double click renames it).
int fman_list_click(FmanList *l, int row, int modifiers);
// KEY_PAGEUP, KEY_PAGEDOWN, KEY_UP, KEY_DOWN; 1 when the list changed.
int fman_list_key(FmanList *l, int key, int shift);
int fman_selected_count(const FmanList &l);

// ---- folder tree ------------------------------------------------------------------------

struct FmanNode {
    std::string path;
    std::string name;
    int depth = 0;
    bool open = false, mark = false, read = false;
    std::vector<FmanNode> children;
};
void fman_node_read(FmanNode *n); // lists the sub-folders (links to folders are not followed)
void fman_node_collect(FmanNode *root, std::vector<FmanNode *> *visible); // root, then the open ones

// ---- places ---------------------------------------------------------------------------

struct FmanPlace {
    std::string label;
    std::string path; // ends with '/'
    int item;         // combo item
};
// Sorts longest path first.
void fman_sort_places(std::vector<FmanPlace> *places);
// The combo item of the place with the longest path that is a prefix of folder, and the
// text of the path field (the rest of the folder, shown as text); no place: item 0 and the
// whole folder.
int fman_match_place(const std::vector<FmanPlace> &sorted, const char *folder, std::string *rest);
// The places of a volume list, sorted as fman_sort_places does, and the combo's items in the
// list's order; the labels, names from the disk, shown as text.
void fman_places_from(const struct VolumeEntry *v, int n, std::vector<FmanPlace> *sorted,
                      std::vector<std::string> *labels);

// ---- information and preview ---------------------------------------------------------

// v pixels per mm; unit 5: dots per inch. buf at least 32 bytes.
char *fman_format_resolution(double v, int unit, char *buf);
// n pixels at r pixels per mm in unit 1 pixels, 2 mm, 3 inch. buf at least 32 bytes.
char *fman_format_length(int n, double r, int unit, char *buf);
// The size column: number (right-aligned) and unit ("", "KB", "MB", "GB").
void fman_size_text(uint64_t size, char number[32], char unit[4]);
// The eight values of the information panel (empty ones disable their labels).
void fman_info_values(const UfxImageInfo *info, int length_unit, int res_unit, std::string out[8]);

constexpr int FMAN_THUMB_W = 276, FMAN_THUMB_H = 246;
struct FmanPatch {
    int x, w;
    uint32_t rgb;
};
// Patches of the colour strip: one per palette colour (1..32 without layers) or per layer.
std::vector<FmanPatch> fman_color_strip(const UfxImageInfo *info);
// Thumbnail size and place in the 276 x 246 image; 0 when the image gives none.
int fman_thumb_geometry(int width, int height, double *scale, int *w, int *h, int *x, int *y);

// The thumbnail reader: state 0 idle, 1 running, 2 stop requested, 3 finished.
enum { FMAN_THUMB_IDLE = 0, FMAN_THUMB_RUNNING = 1, FMAN_THUMB_STOP = 2, FMAN_THUMB_DONE = 3 };
// Starts reading the open image into the thumbnail (owned: closed by fman_thumb_stop).
void fman_thumb_start(UfxImage *image);
// Requests a stop, joins the reader and closes the image; nothing is open afterwards.
void fman_thumb_stop();
int fman_thumb_state();
// A finished and stopped thumbnail has been drawn: the state goes back to idle.
void fman_thumb_seen();
// Copies the 276 x 246 0xRRGGBB thumbnail, white where no row is complete yet; the state.
int fman_thumb_copy(uint32_t *out);
void fman_thumb_clear();

// ---- operations -----------------------------------------------------------------------

// Progress requests: 1037 begin, 1038 end, 1039 poll (1: cancel), 1040 text.
enum { FMAN_PROGRESS_BEGIN = 1037, FMAN_PROGRESS_END = 1038, FMAN_PROGRESS_POLL = 1039, FMAN_PROGRESS_TEXT = 1040 };
typedef int (*FmanProgressFn)(int request);
// The progress sink (the window); null: no display and no cancel (the order workflow).
extern FmanProgressFn fman_progress;
extern uint64_t fman_done, fman_total;
extern std::string fman_progress_text;

// Questions and error reports, replaceable in tests. ask: alert_box with up to four
// buttons (null-ended); returns the buttons' count minus the 1-based button pressed.
typedef int (*FmanAskFn)(int kind, const char *text, const char *b1, const char *b2, const char *b3,
                         const char *b4);
extern FmanAskFn fman_ask;
typedef void (*FmanErrorFn)(const char *path);
extern FmanErrorFn fman_error; // reports errno for path
typedef int (*FmanFolderFn)(char *folder); // folder picker (256 bytes in/out), 0 cancelled
extern FmanFolderFn fman_pick_folder;

// The folder the operations work in (the shown folder).
void fman_set_folder(const char *folder);
const std::string &fman_folder();

struct FmanTreeEntry {
    std::string path;
    uint8_t is_folder = 0;
    uint8_t is_link = 0; // a symbolic link: copied or removed as a link, never followed
    uint64_t size = 0;
};

// 0 done, 1 cancelled, -1 failed (errno set). The target is replaced only by a complete copy.
int fman_copy_file(const char *source, const char *target);
// 0 done, else -1 (errno set). Across file systems the source goes only after a complete copy.
int fman_move_file(const char *source, const char *target);
// Appends folder and all beneath it in pre-order from index first; the entry count.
int fman_list_tree(const char *folder, std::vector<FmanTreeEntry> *list, int first);
// Deletes the current folder and its content: 1 done, 0 not done.
int fman_delete_tree(int ask);
// Copies the current folder's tree into target (null: ask): 1 done or stopped, 0 no
// target, -1 failed or cancelled.
int fman_copy_tree(const char *target, int overwrite_all);
// Moves the current folder into target (null: ask): 1 done or nothing to do, 0 refused.
int fman_move_dir(const char *target);
// Copies or moves the selected entries into target (null: ask): 1 when the current folder
// changed (moving, or copying within it), else 0.
int fman_copy_files(FmanEntry *entries, int count, int copy, const char *target);
int fman_delete_files(FmanEntry *entries, int count);
// The name on disk that a rename in place gives the file named `disk`, whose field started
// as `field` (its name as text) and was left as `typed`: `disk` itself when the field is as
// it started (the text may have lost letters the disk's name has); else the typed text's
// UTF-8 form, given the old extension as the disk has it when it has none.
std::string fman_renamed_name(const std::string &disk, const std::string &field, const std::string &typed);
// Renames the entry to new_name, as the disk names it: 1 renamed (siblings too), 0 failed;
// -1 the main file was renamed but a sibling was not.
int fman_rename_file(const char *new_name, const FmanEntry *entry);
// A typed name is one plain path component.
bool fman_plain_name(const char *name);

// ---- window --------------------------------------------------------------------------

// 3 opens the window and runs it until it closes; the others as the window procedure.
int fman_proc(int request);
int fman_main(int argc, char **argv);
