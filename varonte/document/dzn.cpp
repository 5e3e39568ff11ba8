#include "varonte/document/dzn.h"
#include "varonte/document/seam.h"

// Design documents cannot be written yet: a save reports failure.
VT_SEAM int dzn_save(const char *, int) { return -1; }
