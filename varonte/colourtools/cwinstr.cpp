// The measuring instrument's connection, shared by every tool that takes readings.
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/file.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/status.h"
#include "libs/base/msg.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"

namespace {

enum { MSG_ZERO_CALIBRATION = 940 };

int ask_box(const char *question, const char *button)
{
    return alert_box('?', question, button, msg_text(41), nullptr) == 1;
}

// Zero or white calibration while the instrument asks for it; 0 after three failed rounds.
int calibrate_while(int (*needed)(), int (*run)(), const char *question, const char *button)
{
    // needed() is asked before each round. A successful run ends the loop at once, followed by one
    // measurement whose result is not kept.
    const CwInstrumentOps &o = cw_instrument_ops;
    for (int round = 0; needed();) {
        // Rounds 0, 1 and 2 may run; if calibration is still needed after the third failure, the
        // user gets an error.
        if (round == 3) {
            file_error_box(msg_text(283));
            return 0;
        }
        o.ask(question, button);
        XwFlushEvents();
        int ok = run();
        XwBeep(-1, 200);
        round++;
        if (ok) {
            o.measure(nullptr);
            break;
        }
    }
    return 1;
}

} // namespace

CwInstrumentOps cw_instrument_ops = {spectro_get_config,       spectro_open,     spectro_close,
                                     spectro_needs_zero,       spectro_zero_calibrate,
                                     spectro_needs_calibration, spectro_calibrate, spectro_measure, ask_box};
// Number of tools that share the one open connection; 0 means closed.
int cw_instrument_count;

// Op 1 takes a share of the connection, op 0 gives one back and op 2 calibrates without touching
// the count. Each successful op 1 needs a matching op 0.
int cw_instrument_link(int op)
{
    const CwInstrumentOps &o = cw_instrument_ops;
    switch (op) {
    case 1: {
        // Later users join the open connection without a new calibration.
        if (cw_instrument_count > 0) {
            cw_instrument_count++;
            return 1;
        }
        char name[SPECTRO_NAME_MAX + 1] = "";
        int port = 0;
        o.get_config(name, &port);
        // An empty name after get_config means that there is no instrument to open.
        if (!name[0] || !o.open(name, port, SPECTRO_REFLECTIVE))
            return 0;
        // A connection counts only once the instrument is calibrated.
        if (!cw_instrument_link(2)) {
            o.close();
            return 0;
        }
        if (ui_state.main_window)
            XwSetTimer(ui_state.main_window, MAINWIN_TIMER_INSTRUMENT, 500);
        cw_instrument_count = 1;
        status_set_text(msg_text(681));
        return 1;
    }
    case 0:
        if (cw_instrument_count <= 0)
            return 0;
        // With two users the first release just lowers the count; the second stops the timer and
        // closes the instrument.
        if (--cw_instrument_count == 0) {
            if (ui_state.main_window)
                XwSetTimer(ui_state.main_window, MAINWIN_TIMER_INSTRUMENT, 0);
            o.close();
            status_set_text("");
        }
        return 1;
    case 2:
        // Zero calibration must succeed before white calibration is tried.
        if (!calibrate_while(o.needs_zero, o.zero_calibrate, msg_text(MSG_ZERO_CALIBRATION), msg_text(250)))
            return 0;
        return calibrate_while(o.needs_calibration, o.calibrate, msg_text(191), msg_text(250));
    default: return 0;
    }
}
