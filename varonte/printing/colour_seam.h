// Calls into the colour library that the printer list needs: profile handles and gamut files.
// Stand-ins until the colour library provides them; its definitions take precedence.
#pragma once

// A ColorProfileHandle for a gamut or ICC file; 0 when the file is not a profile.
int color_profile_open(const char *path);
// Writes the gamut of a handle in the format of its version; non-zero on success.
int gamut_write(int handle, const char *path);
