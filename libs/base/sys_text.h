// The suite's texts (typed, shown, kept in records) are Windows-1252; names on disk are UTF-8.
// A path kept as text meets the disk as sys_text_to_utf8's form (the five unassigned codes
// become '?'); a name from the disk shows as sys_text_from_utf8's (characters that
// Windows-1252 lacks become '?'; bytes that are not UTF-8 are taken as the Windows-1252
// characters they are).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string sys_text_to_utf8(std::string_view text);
std::string sys_text_from_utf8(std::string_view name);
// False when sys_text_from_utf8 shows a character of the name as '?' for one that
// Windows-1252 lacks: no text names such a file, only its own bytes do.
bool sys_name_shows_whole(std::string_view name);
// The name on disk of the entry of `folder` that a typed text names: its UTF-8 form when that
// exists (or is "." or ".."), else the one entry that shows as the text with no character
// lost (a name that is not UTF-8), else the UTF-8 form. A '?' shown for a character
// Windows-1252 lacks is never a typed '?', and names that show alike are never guessed
// between: a name picked from a list keeps its own bytes and does not come here.
std::string sys_disk_name(const std::string &folder, const std::string &typed);
uint32_t sys_cp1252_to_unicode(uint8_t c); // 0 for the five unassigned codes
// One character of well-formed UTF-8 at p (n bytes left): its length, the code point in *u;
// 0 when the bytes are not one (overlong forms, surrogates, past U+10FFFF).
int sys_utf8_char(const unsigned char *p, size_t n, uint32_t *u);
void sys_utf8_append(std::string *out, uint32_t u);
int sys_unicode_to_cp1252(uint32_t u); // -1 when not representable

// A file's name from its path: the part after the last '/' or '\', whole or cut before its
// first or last '.'. sys_path_name keeps the name as the disk has it (what may name a file
// again); sys_path_name_text shows it as text, at most `max` characters.
enum SysNameCut { SYS_NAME_WHOLE, SYS_NAME_FIRST_DOT, SYS_NAME_LAST_DOT };
std::string sys_path_name(std::string_view path, SysNameCut cut);
std::string sys_path_name_text(std::string_view path, SysNameCut cut, size_t max = std::string::npos);

// A path a record keeps as text (NUL-terminated, or filling its size bytes), where it is on
// this machine's disk: the text's UTF-8 form, unless that names nothing and the field's own
// bytes name what is there: versions before paths were text gave the disk the bytes as
// they were.
std::string sys_stored_path(const char *field, size_t size);
