/*
 * Converts between the text typed or shown in dialogs and scaled integers, choosing the scale by
 * unit code. Parsing and formatting both take pixels per mm from one helper, which prefers a
 * file-wide override to the open design's own resolution, so a changed override alters later
 * conversions in both directions. The inch and physical preferences pick the unit that normalizing
 * and toggling return. A separate helper lower-cases text into a shared buffer.
 */
#include "varonte/shell/units.h"
#include "varonte/document/doc.h"
#include "varonte/shell/prefs.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

double override_res;

// The resolution in pixels per mm; a design read with no resolution counts as 1 so
// that nothing divides by zero.
double resolution()
{
    double r = override_res > 0.5 ? override_res : cur_doc.x_res;
    // An infinite or NaN resolution also falls back to 1, in the override as well as in the
    // design.
    return r > 0 && std::isfinite(r) ? r : 1.0;
}

char *near_integer(char *buf, double v)
{
    double whole = std::floor(v);
    double frac = v - whole;
    // Hides the loss from integer storage: 299.99998 prints as 300 and 72.0004 as 72, while 72.25
    // keeps its decimals as 72.250.
    if (frac > 0.999)
        snprintf(buf, 32, "%d", int(v + 0.5));
    else if (frac < 0.001)
        snprintf(buf, 32, "%d", int(v));
    else
        snprintf(buf, 32, "%.3f", v);
    return buf;
}

int truncate(double v)
{
    // NaN is the one value unequal to itself. It and out-of-range values are caught first because
    // converting them to int is undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return int(v);
}

} // namespace

const char *unit_suffix(int code)
{
    static const char *const s[] = {"", "pt", "mm", "in", "ppm", "dpi"};
    int c = std::abs(code);
    // Of the negative codes only -4 and -5 have a suffix; -1 gives an empty string, as do 6 and 7,
    // which lie past the table.
    return code >= 0 || c == UNIT_PPM || c == UNIT_DPI ? (c <= 5 ? s[c] : "") : "";
}

const char *const *unit_choice_list()
{
    static const char *const mm[] = {"pt", "mm", nullptr};
    static const char *const in[] = {"pt", "in", nullptr};
    return prefs_inch() ? in : mm;
}

void unit_set_resolution(double pixels_per_mm) { override_res = pixels_per_mm; }

int unit_normalize(int code)
{
    int physical = prefs_physical();
    if (!prefs_inch()) {
        if (code == UNIT_VALUE || code == UNIT_INCH)
            return physical ? UNIT_MM : UNIT_PIXELS;
    } else if (code == UNIT_VALUE || code == UNIT_MM) {
        return physical ? UNIT_INCH : UNIT_PIXELS;
    }
    return code;
}

int unit_toggle(int code)
{
    int sign = code < 0 ? -1 : 1;
    // Pixels become the preferred physical unit and everything else becomes pixels, with the sign
    // kept: -1 gives -2 under mm, and -2 gives -1.
    int m = std::abs(code) == 1 ? (prefs_inch() ? 3 : 2) : 1;
    return sign * m;
}

int unit_parse_length(const char *text, int code)
{
    char buf[64];
    // Works on a copy cut at 63 characters, so that the comma can be replaced; null text reads as
    // 0.
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    for (char *p = buf; *p; p++)
        if (*p == ',')
            *p = '.';
    double v = atof(buf);
    switch (code) {
    case UNIT_PIXELS:
        return atoi(buf);
    case UNIT_MM:
        return truncate(v * resolution());
    case UNIT_INCH:
        return truncate(v * 25.4 * resolution());
    case UNIT_PPM:
    case -UNIT_PPM:
        return truncate(v * 1000000.0);
    case UNIT_DPI:
    case -UNIT_DPI:
        // 300 dpi is stored as 11811023, the fraction cut off; formatting gets 299.99998 back and
        // near_integer shows 300.
        return truncate(v * 1000000.0 / 25.4);
    default:
        return truncate(v * 10000.0);
    }
}

char *unit_format_length(char *buf, int value, int code)
{
    switch (code) {
    case UNIT_VALUE_INT:
        snprintf(buf, 32, "%d", int(value / 10000.0 + 0.5));
        break;
    case UNIT_PIXELS:
        snprintf(buf, 32, "%d", value);
        break;
    case UNIT_MM:
        snprintf(buf, 32, "%.3f", value / resolution());
        break;
    case UNIT_INCH:
        snprintf(buf, 32, "%.3f", value / 25.4 / resolution());
        break;
    case UNIT_PPM:
    case -UNIT_PPM:
        near_integer(buf, value / 1000000.0);
        break;
    case UNIT_DPI:
    case -UNIT_DPI:
        near_integer(buf, value * 25.4 / 1000000.0);
        break;
    case UNIT_MM_1:
        snprintf(buf, 32, "%.1f", value / resolution());
        break;
    case UNIT_INCH_1:
        snprintf(buf, 32, "%.1f", value / 25.4 / resolution());
        break;
    default:
        snprintf(buf, 32, "%.3f", value / 10000.0);
        break;
    }
    return buf;
}

const char *app_lowercase_copy(const char *text)
{
    static char buf[256];
    // The first caller becomes the owner. The check exists only in builds with assertions on, and
    // each call overwrites the text returned before.
    static const pthread_t owner = pthread_self();
    assert(pthread_equal(owner, pthread_self()) && "the lower-case buffer belongs to one thread");
    (void)owner;
    size_t i = 0;
    for (; text && text[i] && i + 1 < sizeof buf; i++)
        buf[i] = char(tolower((unsigned char)text[i]));
    buf[i] = 0;
    return buf;
}
