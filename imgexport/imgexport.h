// vt-imgexport: copies an image into another file (optionally one colourway, optionally
// scaled into a box) with a text side file, or describes it as ImageInfo XML.
#pragma once

enum ImgexportResult {
    IMGEXPORT_OK = 0,
    IMGEXPORT_NO_INPUT = 1,
    IMGEXPORT_NO_OUTPUT = 2,
    IMGEXPORT_NO_LOG = 3,
    IMGEXPORT_WRITE_FAILED = 4,
    IMGEXPORT_READ_FAILED = 5,
    IMGEXPORT_NO_MEMORY = 6,
    IMGEXPORT_NULL_SIZE = 7,
    IMGEXPORT_NO_COLORWAY = 8,  // -v<n> names a colourway the input does not have
};

// The printed text of a result ("" for 0); that of IMGEXPORT_NO_COLORWAY takes the
// colourway number ("%d").
const char *imgexport_message(int result);

// side_kind: 0 none, 1 size/resolution/steps, 2 fixed-width records; box 0 x 0: no scaling;
// colorway: 1-based, 0 the design's own colours. progress may be null.
int imgexport_convert(const char *input, const char *output, void (*progress)(int percent), int side_kind,
                      int box_w, int box_h, int colorway);
int imgexport_write_xml(const char *input, const char *output);

// "<path without its last extension><ext>" (ext appended when the name has no '.').
void imgexport_side_path(const char *path, const char *ext, char *out, int size);
// The three kind-2 lines (each ending CR LF) for an input path and result values.
void imgexport_kind2_lines(const char *input, int width, int height, double x_res, int step_x, int step_y,
                           char *out, int size);
