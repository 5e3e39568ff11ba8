// Pointer tracking: the one loop that follows a drag for every window of the toolkit.
#pragma once
#include "libs/xw/xw.h"

#include <functional>

// A drag with the left button: `win` grabs the pointer (cursor slot `slot`) and step(type)
// sees each move (EV_MOVE) and then the release (EV_BUTSTATE, the last position) in
// XwCurrentEvent, each with the button state of its own moment. The drag ends at the
// release, at a press that means the release was missed, when step returns false, when
// the window closes or the program is asked to quit. Events of `win` reach its callback
// first unless `modal` is -1 (as XwNextEvent). 1 when the button was let go, else 0.
int XwTrackPointer(XwWin *win, int slot, const std::function<bool(int type)> &step, intptr_t modal = 0);
