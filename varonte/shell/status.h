// The status bar along the bottom of the main window (message, zoom, colours, undo
// depth, job counts, file name) and the nested progress levels shown in it.
#pragma once
#include <atomic>
#include <cstdint>

struct XwWin;

enum { STATUS_HEIGHT = 25, STATUS_TIMER = 17227, STATUS_TEXT_SIZE = 256, PROGRESS_LEVELS = 4,
       PROGRESS_LABEL = 80 };

// Requests: 3 create, 5/6/12 redraw, 10/11 click lock, 0 the version text again, 13 the
// message shown kept over the next 0 (a notice a command leaves for the user).
void status_bar_proc(int request);
// The message at the bar's left (cut to fit its buffer), redrawn.
void status_set_text(const char *text);
const char *status_text();

// The "*.vto" files of a spool folder.
int status_count_output_jobs(const char *folder);
// Recounts the output jobs and reads the print-job count; 1 when either changed (the bar
// is redrawn then).
int status_recount();
unsigned status_redraw_count(); // redraws of the fields so far

// One field of the bar, right to left.
enum { FIELD_ZOOM, FIELD_COLOURS, FIELD_UNDO, FIELD_OUTJOBS, FIELD_PRTJOBS, FIELD_FILE };
enum { ICON_NONE, ICON_ZOOM, ICON_DOTS, ICON_UNDO, ICON_JOBS, ICON_PRINTER };
struct StatusField {
    int kind;
    int icon;
    char text[96];
};
struct StatusInput {
    int doc, image_mode, colours, layers, colourways;
    int zoom_in, zoom_out;
    int undo_count, redo_count;
    int output_jobs, print_jobs;
    const char *path; // the design's path on disk, "" for none: its name shows as text
};
StatusInput status_input_now();
// The fields to show for in, right to left; their number (at most 6).
int status_fields(const StatusInput &in, StatusField *out);
// Width of a field drawn with the given text width.
inline int status_field_width(int text_w, int icon) { return text_w + (icon != ICON_NONE ? 28 : 20); }

// Progress: push (text, total), step (2, i) -> 1 when cancelled, pop (null, 0), EV_EXPOSE
// redraws. A negative total shows no cancel box.
int ui_progress(const char *text, int number);
inline int ui_progress_step(int i) { return ui_progress(reinterpret_cast<const char *>(intptr_t(2)), i); }
void ui_progress_end();
// The bar position (0-300) of step i of total; 64-bit, so big totals do not overflow.
inline int progress_position(uint32_t i, uint32_t total)
{
    return total ? int(uint64_t(i > total ? total : i) * 300 / total) : 0;
}
int progress_depth();
const char *progress_label(); // the current level's label, "" at depth 0
int progress_percent();       // the current level's last drawn percentage
