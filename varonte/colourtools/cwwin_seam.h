// Calls of the colourway editor into colourway selection, panes, the colour entry dialog,
// the atlas and the separations, as their own parts declare them.
#pragma once
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"

int sep_separate_command(int group);
