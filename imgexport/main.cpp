// vt-imgexport [-x] [-t|-T] [-s<W>x<H>] [-v<n>] input output
#include "imgexport/imgexport.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("Not enough parameters\n", stdout);
        return -1;
    }
    const char *input = nullptr, *output = nullptr;
    bool xml = false;
    int kind = 0, box_w = 0, box_h = 0, colorway = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // The first two plain arguments are input and output, wherever the switches stand; later
        // ones are ignored. A lone "-" counts as a switch with an empty letter.
        if (a[0] != '-') {
            if (!input)
                input = a;
            else if (!output)
                output = a;
            continue;
        }
        switch (a[1]) {
        case 'x':
            xml = true;
            break;
        case 't':
            kind = 1;
            break;
        case 'T':
            kind = 2;
            break;
        case 's':
            // sscanf may have set the width before it failed, so both are cleared, which means no
            // scaling.
            if (sscanf(a + 2, "%dx%d", &box_w, &box_h) != 2 || box_w <= 0 || box_h <= 0)
                box_w = box_h = 0;
            break;
        case 'v':
            // Text that is not a number gives 0, the design's own colours.
            colorway = atoi(a + 2);
            break;
        case 0:
            fputs("Unknown switch -\n", stdout);
            break;
        default:
            printf("Unknown switch -%c\n", a[1]);
        }
    }
    if (!input || !output) {
        fputs("Not enough parameters\n", stdout);
        return -1;
    }
    int result = xml ? imgexport_write_xml(input, output)
                     : imgexport_convert(input, output, nullptr, kind, box_w, box_h, colorway);
    // Only this text holds a "%d"; the others are printed as they are.
    if (result == IMGEXPORT_NO_COLORWAY)
        printf(imgexport_message(result), colorway);
    else
        fputs(imgexport_message(result), stdout);
    // The result doubles as the exit code.
    return result;
}
