// Apply rules of the scale and canvas dialogs.
#include "varonte/document/doc.h"
#include "varonte/shell/transform_ui.h"
#include <gtest/gtest.h>

TEST(TransformDialogs, ApplyRules)
{
    struct Scale {
        int w, h, enabled;
    };
    const Scale scale[] = {{100, 50, 0}, {150, 75, 1}, {0, 50, 0}, {-3, 50, 0}, {DOC_MAX_WIDTH + 1, 50, 0}, {100, 51, 1}};
    for (const Scale &c : scale) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(xf_scale_apply_enabled(100, 50, c.w, c.h), c.enabled);
    }
    struct Canvas {
        int w, h, marks, enabled;
    };
    const Canvas canvas[] = {{100, 50, 0, 1}, {99, 50, 0, 0}, {250, 100, 0, 1}, {250, 100, 1, 0},
                             {300, 100, 1, 1}, {DOC_MAX_WIDTH + 1, 50, 0, 0}};
    for (const Canvas &c : canvas) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " marks " << c.marks);
        EXPECT_EQ(xf_canvas_apply_enabled(100, 50, c.w, c.h, c.marks), c.enabled);
    }
}
