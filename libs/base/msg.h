// The messages file "vt-msgs": one user-interface text per line, addressed by slot.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

enum { MAX_MESSAGES = 1024, MSG_SLOT_SIZE = 64 };

extern char msg_table[MAX_MESSAGES][MSG_SLOT_SIZE];

// Loads the user's chosen language (msg_user_file) when it is there and sound, else
// "<program folder>/vt-msgs"; ends the process with -1 when that is missing or too long.
// Every program that shows texts loads them so.
void msg_load();
// The same with the programs' folder given (a program run from another folder, tests).
void msg_load_in(const char *program_folder);
// The user's own copy of a language's messages: "<profile>/.varonte/vt-msgs".
const char *msg_user_file();
// The same from another folder (tests, tools).
void msg_load_from(const char *folder);
// Fills msg_table from a stream; 0, or -1 after more than MAX_MESSAGES lines.
int msg_parse(FILE *f);
// The slots a messages file's text fills (a long line takes more than one), as msg_parse reads it.
int msg_count_slots(const char *data, size_t n);

// Slot n, or "" for a number outside the table.
const char *msg_text(int n);
// Slot n when its conversions ('%d', '%s', ...) are those of `fallback`, else `fallback`;
// so an edited language file cannot drive a format call with the wrong arguments.
const char *msg_format(int n, const char *fallback);
// A format (from msg_format) filled in, whole however long the text.
std::string msg_fill(const char *format, ...);
// The refusal of a path on disk that a stored record's field of `size` bytes cannot hold whole,
// the path shown as text and its limit told in characters of its kind.
std::string msg_path_too_long(const char *path, size_t size);
