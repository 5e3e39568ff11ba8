// Calls into parts of the program that stand apart from the store. Each first
// implementation does the least the store needs and is weak, so that the real
// one (or a test's observer) replaces it.
#pragma once
#define VT_SEAM __attribute__((weak))
