// The Eye-One instrument library: the calls the instrument drivers make, dispatched to
// one driver. The drivers are "none" (no instrument library on this system: nothing is
// connected) and "simulated" (an instrument fed from a file of readings, chosen by the
// user's setting "EyeOneSimulation" naming that file). Every call returns 0 for success
// unless said otherwise.
#pragma once
#include <cstddef>

enum { EYEONE_SPECTRUM = 36 }; // 380 .. 730 nm in 10 nm steps, as fractions
enum { EYEONE_ERR = 1 };       // any failure of the none and simulated drivers

struct EyeOneDriver {
    const char *name;
    int (*calibrate)();
    int (*trigger)();
    int (*sample_count)();                             // the count itself
    int (*get_spectrum)(float out[EYEONE_SPECTRUM], int index);
    int (*get_tristimulus)(float out[3], int index);   // in "ColorSpaceDescription.Type"
    int (*set_option)(const char *key, const char *value);
    const char *(*get_option)(const char *key);        // "" for an unknown key
    int (*ready)();                                    // 0 when a reading may start
    int (*connected)();                                // 0 when an instrument answers
};

int eyeone_calibrate();
int eyeone_trigger();
int eyeone_sample_count();
int eyeone_get_spectrum(float out[EYEONE_SPECTRUM], int index);
int eyeone_get_tristimulus(float out[3], int index);
// "Reset" "All" also chooses the driver again from the settings (and reloads the
// simulator's readings).
int eyeone_set_option(const char *key, const char *value);
const char *eyeone_get_option(const char *key);
int eyeone_ready();
int eyeone_connected();

// Name of the driver in use ("none", "simulated" or a test's own).
const char *eyeone_driver_name();
// Puts a driver in place (tests, a future instrument library) until it is called again;
// nullptr goes back to choosing from the settings at once and at every "Reset" "All".
void eyeone_use_driver(const EyeOneDriver *driver);

// The simulated instrument. Its readings file is text, one entry a line ('#' begins a
// comment):
//   device <DeviceType>          the model it reports ("EyeOne" unless given)
//   reading <36 numbers>         one triggered measurement: a spectrum, fractions 0..1
//   xyz <X> <Y> <Z>              one triggered measurement with tristimulus values only
//   strip <n>                    the next n reading lines are one scanned strip
//   fail <text>                  the trigger fails and "LastError" reads the text
//   idle                         not ready (its button not pressed): the ready question
//                                takes it; a trigger fails with "NotReady"
// Each trigger takes the next measurement, going round to the first after the last.
extern const EyeOneDriver eyeone_sim_driver;
extern const EyeOneDriver eyeone_none_driver;
// Parses a readings file's text; 1 when it holds at least one measurement, else 0 with
// the reason in `error`. Also used by the simulator itself.
int eyeone_sim_parse(const char *text, size_t size, char *error, size_t error_size);
// Loads the simulator from a file (as "Reset" "All" does from the setting); 1 on success.
int eyeone_sim_load(const char *path);
