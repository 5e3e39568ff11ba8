// The profile manager of the current printer: profiles (settings ".cfg" and gamut ".gamut"),
// their settings, gamut import, export and removal, calibration prints and the calibration
// reader; and the conversion of a gamut file.
#pragma once
#include "varonte/printing/printer_list.h"

#include <cstddef>

// 3 opens the manager modally for the current printer; 6 refreshes it.
void prt_profiles_dialog(int event);
// Asks for a profile name (40 bytes in/out); an empty name proposes "Profile<n>".
bool prt_profile_name_dialog(char *name);
// Edits the current profile's settings; true when saved.
bool prt_profile_settings_dialog();
// A system printer's profile: its print queue's options ("name=value" lines, the queue's own
// defaults for a new profile), edited and kept in the ".cfg"; true when saved.
struct XwWin;
bool prt_windows_profile_dialog(XwWin *window);
// Converts a chosen gamut file to a ".mcc" with its Lab-to-RGB table.
void prt_gamut_convert_command();
// 0 when the user cancelled, else 1 (steps the progress indicator).
int prt_gamut_convert_progress(int step);

// ---- The manager's rules ----

// "Profile<n>" with the smallest n from 1 whose ".cfg" is not in the printer's folder.
void prt_profile_default_name(const PrinterRecord *printer, char out[40]);
bool prt_profile_exists(const PrinterRecord *printer, const char *name);
// The settings editor's typed fields (630 gamma, 631 contrast, 632 ink limit) into s, clamped.
void prt_settings_typed(ProfileSettings *s, int field, const char *text);
// Renames a profile's ".cfg" and ".gamut"; a half-done rename is undone. False on failure.
bool prt_profile_rename(const PrinterRecord *printer, const char *from, const char *to);
// Moves the profile's gamut aside as "removed-<name>.gamut" (a number added when an older one
// is there). False when there is none or it failed.
bool prt_profile_remove_gamut(const PrinterRecord *printer, const char *name);
// Prints the calibration page of kind 3-5 with the current printer and profile: 1 submitted
// (or written), 0 cancelled, -1 the paper is too small (message shown), -2 other failures.
int prt_calibration_print(int kind);
