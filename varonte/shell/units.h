// Length units of the dialogs: lengths are pixels, resolutions pixels per mm x 1,000,000,
// plain values x 10,000.
#pragma once

enum {
    UNIT_VALUE_INT = -1,
    UNIT_VALUE = 0,
    UNIT_PIXELS = 1,
    UNIT_MM = 2,
    UNIT_INCH = 3,
    UNIT_PPM = 4,
    UNIT_DPI = 5,
    UNIT_MM_1 = 6,
    UNIT_INCH_1 = 7,
};

const char *unit_suffix(int code);
// {"pt", "mm"} or {"pt", "in"} by the inch preference; NULL-terminated.
const char *const *unit_choice_list();
void unit_set_resolution(double pixels_per_mm); // values up to 0.5 clear the override
int unit_normalize(int code);
int unit_toggle(int code);
int unit_parse_length(const char *text, int code);
// Formats into buf (at least 32 bytes) and returns it.
char *unit_format_length(char *buf, int value, int code);
// Lower-case copy in one static buffer (user-interface thread only), cut at 255 bytes.
const char *app_lowercase_copy(const char *text);
