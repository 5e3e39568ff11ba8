// The resolution dialog's resample: one document undo step.
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"

int imgop_resample(int new_height, int new_width)
{
    Document &d = cur_doc;
    if (!d.rows)
        return 1;
    if (new_height == d.height && new_width == d.width)
        return 0;
    if (xf_resize(&d, new_height, new_width) != 0)
        return 1;
    xf_reload(xf_temp_design_path());
    return 0;
}
