/*
 * Builds a popup menu of the gamut files in the configured printers' folders and turns a chosen id
 * back into a name and a path. Building and looking up share the containers below, and menu items
 * point into them, so a rebuild ends the life of the previous menu. An id is a position in gamuts
 * plus 10001 and therefore fits the latest build alone. The limit of 49 files applies to the
 * printers together.
 */
#include "varonte/printing/ui/gamut_menu.h"
#include "varonte/printing/printer_list.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Gamut {
    std::string printer, name, path;
};

std::vector<Gamut> gamuts; // id 10001 + k
// A deque, because push_back leaves its existing elements in place; in a growing vector, the
// pointers returned by keep would go stale.
std::deque<std::string> texts;
std::vector<std::vector<XwMenuItem>> submenus;
std::vector<XwMenuItem> top;

const char *keep(const std::string &s)
{
    texts.push_back(s);
    return texts.back().c_str();
}

// The printer folder's "*.gamut" files, oldest first.
std::vector<std::filesystem::path> gamut_files(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".gamut" || !e.is_regular_file(ec))
            continue;
        found.emplace_back(e.last_write_time(ec), e.path());
    }
    // Pairs sort by time first, and files with equal times by path.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto &f : found)
        out.push_back(f.second);
    return out;
}

} // namespace

XwMenuItem *prt_gamut_menu_build()
{
    // The old menu is destroyed while its items and texts still exist.
    if (!top.empty())
        XwDestroyMenu(top.data());
    gamuts.clear();
    texts.clear();
    submenus.clear();
    top.clear();
    top.push_back({msg_text(280), 0, PRT_GAMUT_MENU_NONE, 0, 0});
    const int printers = prt_list_count(prt_list);
    for (int p = 0; p < printers && int(gamuts.size()) < PRT_GAMUT_MENU_MAX; p++) {
        const PrinterRecord &r = prt_list[p];
        const std::string printer(r.name, strnlen(r.name, sizeof r.name));
        std::vector<XwMenuItem> sub;
        for (const auto &f : gamut_files(prt_printer_folder(&r))) {
            if (int(gamuts.size()) >= PRT_GAMUT_MENU_MAX)
                break;
            gamuts.push_back({printer, sys_text_from_utf8(f.stem().string()), f.string()}); // the name shown
            sub.push_back({keep(gamuts.back().name), MI_PLAIN, PRT_GAMUT_MENU_NONE + intptr_t(gamuts.size()), 0, 0});
        }
        if (sub.empty())
            continue;
        // An empty item ends the list.
        sub.push_back({});
        submenus.push_back(std::move(sub)); // the items stay where they are
        top.push_back({keep(printer), MI_PLAIN, intptr_t(submenus.back().data()), 0, 0});
    }
    top.push_back({});
    return top.data();
}

int prt_gamut_menu_item(int id, char *name, char *path)
{
    name[0] = path[0] = 0;
    const int k = id - PRT_GAMUT_MENU_NONE - 1;
    if (k < 0 || k >= int(gamuts.size()))
        return 0;
    const Gamut &g = gamuts[size_t(k)];
    snprintf(name, 80, "%s - %s", g.printer.c_str(), g.name.c_str());
    // A path that would be cut is refused, and the name is emptied again.
    if (g.path.size() >= PATH_MAX)
        return name[0] = 0, 0;
    snprintf(path, PATH_MAX, "%s", g.path.c_str());
    return 1;
}
