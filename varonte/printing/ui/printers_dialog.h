// The printers dialog: the printer list with its connections, new printers from the model
// templates or from a print server, the device setup, the resolution and the paper tables.
#pragma once
#include "varonte/printing/printer_list.h"
#include "varonte/printing/printer_setup.h"

#include <cstddef>
#include <cstdint>

// 3 opens the dialog modally for the printer list and returns when it is closed; 6 redraws it.
void prt_printers_dialog(int event);
// Edits a copy of a printer's device setup; true on OK (record then holds the result). self is
// the printer's place in the printer list, -1 for a printer not in it yet: OK refuses a name
// another printer of the list has.
bool prt_printer_setup_dialog(const char *title, PrinterRecord *record, int self = -1);
// A printer of a print server into record (kind 'H', device the host); true on OK. Each
// search (Return in the host field) runs on a thread of its own while the dialog stays live.
bool prt_remote_printer_browse(PrinterRecord *record);
// The searches whose threads have not ended yet (a dropped one ends once its host answers).
int prt_remote_searches_running();
bool prt_resolution_dialog(PrinterRecord *record);
void prt_paper_sizes_dialog(PrinterRecord *record);
// name holds 40 bytes.
bool prt_paper_size_dialog(char *name, int *width, int *height);
