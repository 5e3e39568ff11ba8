#include "varonte/document/prru_seam.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include <cstdlib>

// The container's own release replaces this; until then the nested arrays
// the store itself fills (selection bytes) are released here.
VT_SEAM void prru_free_tag(void **data, int tag, int count)
{
    if (!data || !*data)
        return;
    if (tag == 25 && count > 0)
        free(static_cast<SelectionRecord *>(*data)->selection);
    free(*data);
    *data = nullptr;
}

// The container reader is not linked yet: no design file can be mapped.
VT_SEAM int doc_map_read_sizes(const char *, uint16_t *, size_t, int64_t *, int *) { return -1; }
