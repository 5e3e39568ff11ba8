// Printer drivers: one entry per printer language, chosen by the job's driver name.
#pragma once

enum {
    DRIVER_SETUP = 1,
    DRIVER_PRINT_PAGE = 2,
    DRIVER_START_DOCUMENT = 3,
    DRIVER_PRINT_DOCUMENT_PAGE = 4,
    DRIVER_END_DOCUMENT = 5,
};

// Returns 0 or a printd_messages row.
typedef int (*DriverEntry)(int command);

// The entry for the current job's driver name (exact match), or null.
DriverEntry driver_find();
// The same for a name.
DriverEntry driver_find_name(const char *name);

// Receives every row and writes it unchanged to the output channel, so a page can be
// followed end to end (tests). Table entries of printer languages not written yet name it;
// the lookup treats them as missing.
int RowRecorder_Driver(int command);

// Tests replace the lookup; null restores the table.
extern DriverEntry driver_override;
