// The resolution dialog's resample: one document undo step.
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"

void imgop_resample(int new_height, int new_width)
{
    Document &d = cur_doc;
    if (!d.rows || (new_height == d.height && new_width == d.width))
        return;
    if (xf_resize(&d, new_height, new_width) == 0)
        xf_reload(xf_temp_design_path());
}
