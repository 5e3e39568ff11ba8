// The workstation's question and alert box, and the question before unsaved work is
// dropped.
#pragma once

enum { ALERT_MAX_BUTTONS = 4 };

// kind '!' warning, '?' request, 'e' error, 'i' information (titles "Varonte III
// Warning" ...; any other kind: no title). Button texts end with nullptr; with none the
// buttons are OK (slot 52) and Cancel (slot 41). Returns the number of buttons minus the
// 1-based number of the button pressed: the last button gives 0, the first n - 1. A fifth
// and later button text is ignored. The menu bar and toolbar are locked meanwhile.
int alert_box(int kind, const char *text, ...);
// 1 go on, 0 cancel: 1 at once while the design is not modified, else the question
// (slot 403) with the buttons of slots 175 and 41.
int alert_confirm_discard();

// The box's title for a kind into buf (size bytes); "" for an unknown kind.
const char *alert_title(int kind, char *buf, int size);
