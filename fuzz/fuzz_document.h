// Set-up of the fuzz targets that open designs into the store.
#pragma once
#include "fuzz/fuzz_scratch.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A scratch folder as VARONTE_HOME, the store set up, no design open; the open design is
// freed when the fuzzer ends.
inline std::string fuzz_document_home(const char *name)
{
    std::string home = fuzz_scratch_dir(name);
    setenv("VARONTE_HOME", home.c_str(), 1);
    mem_init();
    doc_free();
    atexit([] { doc_free(); });
    return home;
}

// The bytes as the file at path; false when it cannot be written.
inline bool fuzz_write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
