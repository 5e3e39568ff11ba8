// Commands of the workstation: the pending command, the loop that runs it, and the
// menu and toolbar callback that either acts at once or makes a command pending.
#pragma once

enum {
    EV_APP_CURRENT_COLOR = 1024,
    EV_APP_COLOR_CHOSEN = 1025,
    EV_APP_SELECTION_CHANGED = 1026,
    EV_APP_COLOR_PICKED = 1027,
    EV_APP_CURVE_CHANGED = 1028,
    EV_APP_DRAG = 1029,
    EV_APP_COMMAND = 1030,
    EV_APP_SCROLLED = 1031,
    EV_APP_SELECTION_DONE = 1032,
    EV_APP_SCREEN_CHANGED = 1033,
    EV_APP_OBJECT_CHANGED = 1034,
    EV_APP_SHAPE_MODE = 1035,
    EV_APP_MEASURED = 1036,
    EV_APP_CURVE_CLOSED = 1038,
    EV_APP_PICKER_CLOSED = 1039,
};

enum { CMD_UTILITY = 65000, CMD_LANGUAGE = 65100, CMD_IGNORED = 65535 };

extern int pending_command;
extern int place_flag; // command 136: 0 place as object, 1 place into the design

[[noreturn]] void command_loop();
// One turn of the loop from its refresh step: dispatches the pending command, or waits
// for EV_APP_COMMAND when it has no handler. Returns 1 when the next turn clears first.
int command_step();
int command_get();
// The colourway window runs (command 90 pending, or the command it returns to).
int command_colourway_running();
void command_set(int id, int post);
void menu_command(int id);
void tool_select(int id, int tool);

// What a command id does in the loop: 0 no row, 1 clear afterwards, 2 keep.
int command_kind(int id);
// The name of the handler a command runs (loop or menu), or null when it has none.
const char *command_handler_name(int id);
// Runs another handler for a command's loop row (tests); null gives the row its own back.
void command_install(int id, void (*run)());
