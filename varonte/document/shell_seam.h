// Calls from the store into the application shell and its views.
#pragma once
void app_quit();
// Wraps (x, y) into the repeat tile of the open design; the tile row before the wrap.
int view_repeat_wrap(int *x, int *y);
void view_render_rect(int row, int x0, int x1);
int view_refresh(int flags);
// Progress of long operations; 1 when the user cancelled.
int ui_progress(const char *text, int number);
// Navigator, canvas and panels after the design was replaced.
void doc_refresh_ui();
