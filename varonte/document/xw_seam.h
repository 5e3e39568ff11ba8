// The toolkit's message box as the store calls it.
#pragma once
// (kind, title, message, button texts..., nullptr) -> the 1-based button pressed.
int XwMessageBox(const char *kind, const char *title, const char *message, ...);
