// Deleting every colourway, kept apart so that a program can answer it itself.
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/menus.h"
#include "libs/base/msg.h"
#include <cstdlib>

// Frees the open design's colourways and separation groups, then resets the current colourway and
// entry and marks the design modified. With ask set and colourways present the user is asked
// first, and a refusal returns 0 with nothing changed. A design that has neither returns 1
// untouched.
int cw_delete_all(int ask)
{
    Document &d = cur_doc;
    if (d.colourway_count <= 0 && d.sep_group_count <= 0)
        return 1;
    if (ask && d.colourway_count > 0 && alert_box('?', msg_text(687), msg_text(175), msg_text(41), nullptr) == 0)
        return 0;
    for (int k = 0; k < d.colourway_count; k++)
        free(d.colourways[k].entries);
    free(d.colourways);
    d.colourways = nullptr;
    d.colourway_count = 0;
    for (int g = 0; g < d.sep_group_count && d.sep_groups; g++)
        free(d.sep_groups[g].indices);
    free(d.sep_groups);
    d.sep_groups = nullptr;
    d.sep_group_count = 0;
    cw_current = cw_current_entry = 0;
    cw_undo_clear();
    d.state = DOC_MODIFIED;
    toolbar_update(0);
    return 1;
}
