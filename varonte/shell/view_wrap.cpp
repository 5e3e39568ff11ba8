// The repeat wrap of the open design, called by the store's row access: a file of its
// own, so that a program of the store and the shell links only this of the views.
#include "varonte/shell/view.h"
#include "varonte/document/doc.h"

int view_repeat_wrap(int *x, int *y)
{
    const Document &d = cur_doc;
    if (!d.repeat_mode)
        return 0;
    return view_wrap_tile(d.width, d.height, d.step_x, d.step_y, x, y);
}
