// First forms of the calls the colourway editor makes into parts not built yet; each
// does the least the editor needs and is weak, so that the real one replaces it.
#include "varonte/colourtools/cwwin_seam.h"
#include "varonte/document/seam.h"

VT_SEAM void sep_separate_command(int) {}
