// First forms of the calls the colour tools make into parts not built yet; each does
// the least the colour tools need and is weak, so that the real one replaces it.
#include "varonte/colourtools/colourtools_seam.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/document/seam.h"
#include "varonte/shell/app.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

