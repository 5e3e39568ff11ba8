// The file a print on a remote printer ('H') writes on its print host. The host's printer of the
// same name writes the job's pages only into a file the job names: when it writes files ('F'),
// the job names one in its folder, as Varonte and VarontePrint both ask the host for it
// (command 2) before they send the job.
#pragma once
#include "varonte/printing/printer_list.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum HostOutput {
    HOST_OUTPUT_FILE = 1,        // the host's printer writes files: the job's file is named
    HOST_OUTPUT_NONE = 0,        // it writes none: the job names no file
    HOST_OUTPUT_NO_ANSWER = -1,  // the host did not answer
    HOST_OUTPUT_NO_PRINTER = -2, // the host lists no printer of that name
    HOST_OUTPUT_NO_FOLDER = -3,  // its file printer has no folder
    HOST_OUTPUT_TOO_LONG = -4,   // the file's path does not fit the job's field
    HOST_OUTPUT_ELSEWHERE = -5,  // the host lists it as another host's printer ('H'): it would refuse the job
};

// The file a remote printer that writes files (its host's output folder) is given for the
// document (a path or name): "<folder>/<name up to its first dot>.<ext>", the extension the
// model of an "Image File" printer when that is a plain extension, else "prn"; "print" for
// a document without a usable name.
std::string prt_remote_output_name(const PrinterRecord *printer, const char *folder, const char *document);

// The outcome for a remote printer from its host's printer list as command 2 gives it: its
// first byte and the rest, n bytes in all (n = 0: the host has no list). The file for the
// document goes into out (size bytes, the job's field) for HOST_OUTPUT_FILE; out is "" else.
int prt_host_output_of_list(const uint8_t *list, size_t n, const PrinterRecord *printer, const char *document,
                            char *out, size_t size);

// The same, asking the host on a connected socket. A network error gives HOST_OUTPUT_NO_ANSWER
// and the socket is not to be used again.
int prt_host_output_ask(int socket, const PrinterRecord *printer, const char *document, char *out, size_t size);

// What the user is told when the host refused a job: for a printer of the host that writes
// files (the job names its file, output_file), that its folder there is what to check.
std::string prt_host_refused_text(const PrinterRecord *printer, const char *output_file);

// What the user is told of an outcome below HOST_OUTPUT_NONE: which it was, naming the
// printer's host (and printer); nothing was sent.
std::string prt_host_output_text(int outcome, const PrinterRecord *printer);
