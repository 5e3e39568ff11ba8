// LPR (RFC 1179) and the output channel's settings and driver flags.
#pragma once
#include "vt-printd/outchan.h"

#include <cstddef>

enum {
    OUT_HELD_MAX = 32768,       // bytes a streaming driver may write before announcing
    LPR_CHUNK = 16384,
    LPR_JOB_NAME_MAX = 79,      // the job record's name field
    LPR_HOST_MAX = 63,
    // "\002%d cfA%03d%s\n" plus the control file and its zero byte, at the bounds above.
    LPR_CONTROL_MAX = 512,
    LPR_DATA_NAME_MAX = 48,
};

// Driver flags, set by a driver's setup (cleared when a driver is looked up).
extern bool driver_size_known;      // the driver announces its data length
extern bool lpr_control_file_wanted;
extern bool lpr_pause_after_send;   // wait after an LPR transfer (the printer's RIP needs it)

// Settings: the LPD port (0: VARONTE_LPD_PORT, else the "printer" service, else 515), the
// waits of the dialogue.
extern int lpr_port;
extern int lpr_pause_ms;            // 20 s
extern int lpr_refused_wait_ms;     // 5 s between attempts of a streaming connection
extern int lpr_backoff_unit_ms;     // 1 s: waits of 1, 2, 4, 8, 8... units
extern int lpr_reply_timeout_ms;    // a server that stalls longer fails the transfer
extern int (*lpr_sleep)(int ms);
// The parallel port device of port n ("/dev/lp%d" of n - 1).
extern const char *out_lpt_format;

// The driver announces n more bytes: 0, or 4 when the LPR dialogue failed.
int LPR_StartStream(long n);
// The control-file subcommand and control file into buffer (LPR_CONTROL_MAX bytes) and the
// data-file name (LPR_DATA_NAME_MAX bytes); the length to send, including the trailing zero byte.
int LPR_ControlFile(char *buffer, char *data_name);
// The next job number of ".vt-print_job_count" (100-999), written back.
int lpr_next_job_number();
// Job text for a printer language or a control-file line: control characters and the
// characters in `drop` removed, cut to max bytes.
void lpr_clean_text(char *out, size_t max, const char *in, const char *drop = "");
