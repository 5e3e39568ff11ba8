// The user's settings key HKCU\SOFTWARE\KVT: named values of three kinds, kept in
// one file of the profile folder and shared by every program of the user.
#pragma once
#include <cstddef>
#include <cstdint>

enum RegType { REG_TYPE_DWORD = 4, REG_TYPE_BINARY = 3, REG_TYPE_STRING = 1 };

// Each returns 1 on success, 0 when the value is missing, of another kind, or the store fails.
int reg_get_dword(const char *name, uint32_t *out);
int reg_set_dword(const char *name, uint32_t value);
// Copies at most `size` bytes; *got (may be null) receives the stored length.
int reg_get_binary(const char *name, void *buf, size_t size, size_t *got);
int reg_set_binary(const char *name, const void *data, size_t size);
// Copies a NUL-terminated text cut to size - 1.
int reg_get_string(const char *name, char *buf, size_t size);
int reg_set_string(const char *name, const char *text);
int reg_delete(const char *name);

// Path of the store: "<profile folder>/.kvt-registry".
const char *reg_store_path();
