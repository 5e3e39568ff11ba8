// Modal loops: a dialog or box (a top-level window other than the main window and the tool
// panels) whose loop waits in XwNextEvent runs modally from then until it is hidden or
// destroyed. The program's hook is told 1 when one starts and 0 when it ends (they nest),
// so that it locks its menus while any runs.
#pragma once

void XwSetModalHook(void (*hook)(int on));
int XwModalDepth(); // modal loops running
