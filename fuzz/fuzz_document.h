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
    std::string home = fuzz_scratch_home(name);
    mem_init();
    doc_free();
    atexit([] { doc_free(); });
    return home;
}
