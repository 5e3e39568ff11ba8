// The program's one FreeType handle, shared by the label canvas and the text tool's fonts.
#include "varonte/printing/label_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {
FT_Library ft_library = nullptr;
}

void font_init()
{
    if (!ft_library && FT_Init_FreeType(&ft_library) != 0)
        ft_library = nullptr;
}

void *font_library() { return ft_library; }
