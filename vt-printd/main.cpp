// vt-printd: the print daemon of a print host. It has no window, but enters as every program
// of the suite does: with the argument vector the toolkit builds, "xwapp" first.
#include "vt-printd/printd.h"
#include "platform/spooler/spooler.h"

#include <vector>

namespace {

int printd_app_main(int argc, char **argv)
{
    std::vector<char *> args;
    args.push_back(const_cast<char *>("xwapp"));
    for (int i = 1; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return printd_main(int(args.size()) - 1, args.data());
}

} // namespace

int main(int argc, char **argv)
{
    // System printers print through the machine's CUPS scheduler.
    spooler_set_driver(spooler_cups_driver());
    return printd_app_main(argc, argv);
}
