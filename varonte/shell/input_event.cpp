#include "libs/xw/xw.h"
#include "varonte/shell/input.h"

// Every modal loop of the workstation waits here.
int input_next_event()
{
    XwNextEvent(0);
    return input_global_keys();
}
