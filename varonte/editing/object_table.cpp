// The floating object table.
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"

Document obj_table[OBJ_MAX + 1];
int obj_count;
int obj_current = -1;
int obj_pending = -1;
