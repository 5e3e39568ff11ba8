// Readers of the instruments' replies. Every number is checked; a reply that is short,
// malformed or holds a number that is not finite is refused.
#pragma once

// Whitespace-separated numbers of `text`: how many (at most `max`), -1 when a word is
// not a number.
int spectro_parse_numbers(const char *text, double *out, int max);
// Integer value of a parsed number; 0 when it is not a whole number in range.
int spectro_as_int(double v, int *out);

// Gretag reply to "; 5 9 0": 1 with the 16 spectral values (percent) when it is a
// spectrum (16 9 ...); 0 when it is another reply, with its last number in *last;
// -1 when malformed.
int spectro_parse_gretag_spectrum(const char *reply, float spectrum[16], int *last);
// Gretag reply to "; 6 9 <sel>": 1 with its three values when it reads 17 <n> <sel> v v v
// <n> 0, else 0.
int spectro_parse_gretag_colour(const char *reply, int sel, float out[3]);
// X-Rite reading: 16 values at every 22nd character; 1 on success.
int spectro_parse_xrite_spectrum(const char *reply, int length, float spectrum[16]);
// X-Rite two-digit status number at the start of a reply; -1 when there is none.
int spectro_parse_xrite_status(const char *reply);
// Minolta "OK" reading: from the sixth character, comma-separated: four skipped, then 16
// values each followed by one skipped; 1 on success.
int spectro_parse_minolta_spectrum(const char *reply, float spectrum[16]);
// Number after a Minolta "ER"; -1 when the reply is no error or the number is missing.
int spectro_parse_minolta_error(const char *reply);
