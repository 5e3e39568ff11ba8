// Pen tablets. No tablet library exists here, so opening a context always fails and
// pressure comes from the mouse; the pressure arithmetic stays behind this layer so a
// real pressure source can be added without touching the toolkit.
#pragma once
#include <cstdint>

struct WtAxes {
    int press_button; // normal-pressure button, 255 when unknown
    int axis_min, axis_range;
    int press_mark, press_range;
};

struct WtPacket {
    uint32_t cursor, buttons;
    int32_t x, y;
    int32_t pressure;
};

// A context for a window, or 0 when no tablet is present.
intptr_t wt_open(const char *name, uint32_t window, int screen_w, int screen_h);
void wt_close(intptr_t ctx);
int wt_read_axes(intptr_t ctx, uint32_t cursor, WtAxes *out); // 0 without a tablet
int wt_read_packet(intptr_t ctx, WtPacket *out);                // 0 when none is queued
void wt_overlap_top(intptr_t ctx);

// Rounded a * b / c, halves away from zero; 0 when c is 0.
int wt_mul_div(int a, int b, int c);
// Pressure 0-255 of a packet: past the press mark while the pressure button is down,
// else over the whole axis. A zero range gives 255 at or past the mark, else 0.
int wt_scale_pressure(const WtAxes *axes, int pressure, int button_down);
// Pressure 0-255 of a packet, its pressure button read from the packet's buttons.
int wt_packet_pressure(const WtAxes *axes, const WtPacket *packet);
