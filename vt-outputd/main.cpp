// vt-outputd: the output daemon. It has no window, but enters as every program of the suite
// does: with the argument vector the toolkit builds, "xwapp" first; it reads no argument.
#include "vt-outputd/outd.h"

int main(int argc, char **argv)
{
    char name[] = "xwapp";
    char *args[] = {name, nullptr};
    (void)argc;
    (void)argv;
    return outd_main(1, args);
}
