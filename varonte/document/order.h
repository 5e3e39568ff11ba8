// The AutoMounter of the customer mode "-corv": order files dropped into the documents
// folder's "inkjet" folder become layered designs, one per order key, from the
// separations of the order's archive, with the order's colourways and repeat steps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum {
    ORDER_LINE_MAX = 118,  // characters read of a line
    ORDER_LOG_LINES = 100,
    ORDER_LOG_WIDTH = 100,
    ORDER_CW_LAYERS = 32,  // layer codes a colourway holds
    ORDER_ERROR_MAX = 160,
    ORDER_UNZIP_MAX_ENTRIES = 1024, // files an order's archive may hold
};
// Bytes an order's archive may unpack in all: far above the layers of any real order,
// and a bound on what a damaged or hostile archive can write into the drop folder.
constexpr uint64_t ORDER_UNZIP_MAX_BYTES = uint64_t(8) << 30;

// The order's error text after a failure.
extern char mount_order_error[ORDER_ERROR_MAX];
// The result log, newest first; lines of at most ORDER_LOG_WIDTH - 1 characters.
extern char mount_order_log[ORDER_LOG_LINES][ORDER_LOG_WIDTH];
// Wait before an order file is read (it may still be being written); 3000 ms.
extern int mount_order_settle_ms;
// The bytes an archive may unpack; ORDER_UNZIP_MAX_BYTES (tests lower it).
extern uint64_t mount_unzip_max_bytes;

// A field of an order used in a file name: only [A-Za-z0-9_-], at least one character.
bool mount_order_plain_name(const char *text);
// Unpacks "inkjet/source/<code>.zip" into "inkjet": 0 unpacked, 1 failed (error text
// set). Only plain file names are written; each is added to unpacked, so that the
// caller deletes exactly those. An archive of more than ORDER_UNZIP_MAX_ENTRIES files
// or mount_unzip_max_bytes in all fails.
int mount_unzip_order(const char *code, std::vector<std::string> *unpacked);
// Processes an order file: 0 done, 1 failed (error text set, except when the file
// cannot be opened). The unpacked separations are deleted either way.
int mount_process_order(const char *path);
// One poll of the drop folder: the first order file is processed, logged and filed in
// "done" or "errors". 1 when an order was taken.
int mount_poll_orders();
// The AutoMounter window: 3 open and run until it is closed (the caller then quits),
// 4 close, 6 the step text (arg: a const char *).
void mount_automounter_proc(int request, intptr_t arg);
