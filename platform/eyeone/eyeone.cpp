/*
 * Passes instrument calls on to the driver held in `current`, which is picked from the settings on
 * first use and then kept until a reset or an explicit replacement. Null output buffers and null
 * option arguments are stopped here, before a driver sees them. When the setting is absent or
 * empty, a built-in driver that is never connected answers instead.
 */
#include "platform/eyeone/eyeone.h"
#include "platform/registry/registry.h"

#include <cstring>

namespace {

int none_fail() { return EYEONE_ERR; }
int none_count() { return 0; }
int none_spectrum(float *, int) { return EYEONE_ERR; }
int none_set_option(const char *, const char *) { return EYEONE_ERR; }
const char *none_get_option(const char *key)
{
    if (key && strcmp(key, "LastError") == 0)
        return "Eye-One: not connected (no instrument library on this system)";
    return "";
}

const EyeOneDriver *current = nullptr;

// The simulator when the setting names a readings file that loads, else none.
const EyeOneDriver *choose()
{
    char path[1024];
    if (reg_get_string("EyeOneSimulation", path, sizeof path) && path[0]) {
        eyeone_sim_load(path); // a file that fails to load leaves the simulator unconnected
        return &eyeone_sim_driver;
    }
    return &eyeone_none_driver;
}

const EyeOneDriver *drv()
{
    if (!current)
        current = choose();
    return current;
}

} // namespace

const EyeOneDriver eyeone_none_driver = {
    "none", none_fail, none_fail, none_count, none_spectrum, none_spectrum,
    none_set_option, none_get_option, none_fail, none_fail,
};

int eyeone_calibrate() { return drv()->calibrate(); }
int eyeone_trigger() { return drv()->trigger(); }
int eyeone_sample_count() { return drv()->sample_count(); }
int eyeone_get_spectrum(float out[EYEONE_SPECTRUM], int index)
{
    return out ? drv()->get_spectrum(out, index) : EYEONE_ERR;
}
int eyeone_get_tristimulus(float out[3], int index)
{
    return out ? drv()->get_tristimulus(out, index) : EYEONE_ERR;
}
int eyeone_set_option(const char *key, const char *value)
{
    if (!key || !value)
        return EYEONE_ERR;
    // A driver put in place by a caller, such as a test's own, stays through the reset, because
    // only the two built-in ones are chosen again. While `current` is still null, drv() below
    // makes the choice, so the readings file is loaded once and not twice.
    if (strcmp(key, "Reset") == 0 && strcmp(value, "All") == 0 && current != nullptr &&
        (current == &eyeone_none_driver || current == &eyeone_sim_driver))
        current = choose();
    return drv()->set_option(key, value);
}
const char *eyeone_get_option(const char *key)
{
    const char *v = key ? drv()->get_option(key) : "";
    // A driver may return null; callers still get a string they can compare or print.
    return v ? v : "";
}
int eyeone_ready() { return drv()->ready(); }
int eyeone_connected() { return drv()->connected(); }

const char *eyeone_driver_name() { return drv()->name; }

void eyeone_use_driver(const EyeOneDriver *driver)
{
    current = driver ? driver : choose();
}
