// The drop-watcher station's panel: it connects to the head controller, refreshes the
// temperature and waveform in the status line, and carries out the station's toolbar
// commands 675-684 (waveform, test image, colour, mode, frequency, temperature, voltage
// offset, send image, start and stop).
#pragma once
#include <cstdint>
#include <vector>

struct HccJob;

enum { DW_TEST_WIDTH = 2774, DW_TEST_HEIGHT = 416, DW_DOT_COLUMNS = 2754, DW_TIMER = 100 };

// 3 open, 4 close, 5 and 6 refresh, and the panel's events.
void dropwatcher_panel(int op);
// A toolbar or menu command of the station.
void dropwatcher_command(int id);

// The typed frequency: hundreds, at least 34.
int dw_frequency(long typed);
// One value per column 1..DW_DOT_COLUMNS (index 0 unused): the dot's row, 0 for none.
void dw_dot_table(int16_t table[DW_DOT_COLUMNS + 1]);
// The test image's palette indices (DW_TEST_WIDTH x DW_TEST_HEIGHT, row-major); the
// marker bit (given) on every pixel but the dots.
std::vector<uint32_t> dw_test_pixels(uint32_t marker);
// Replaces the design by the test image; 0, or -1.
int dw_test_image();
// The image job of the open design; null with the status text set when it cannot be sent.
HccJob *dw_build_job();
// One timer tick; the ticks so far.
int dw_tick();
extern int dw_ticks;
