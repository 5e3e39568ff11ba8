// The page images prints leave in a temporary folder, as a test of the programs sees them.
#pragma once
#include "libs/base/sys.h"

#include <dirent.h>
#include <string>
#include <vector>

// The page images under a temporary folder "<top>/Mirelon", its process folders included.
inline std::vector<std::string> page_images_under(const std::string &mirelon)
{
    std::vector<std::string> folders = {mirelon}, found;
    if (DIR *d = opendir(mirelon.c_str())) {
        while (dirent *e = readdir(d))
            if (sys_is_process_folder(e->d_name))
                folders.push_back(mirelon + "/" + e->d_name);
        closedir(d);
    }
    for (const std::string &folder : folders)
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 8 && name.compare(name.size() - 8, 8, ".prntemp") == 0)
                    found.push_back(folder + "/" + name);
            }
            closedir(d);
        }
    return found;
}
