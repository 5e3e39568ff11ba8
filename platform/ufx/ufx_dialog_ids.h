// Control ids of the file dialogs' window, for the dialogs and for scripted input.
#pragma once

enum {
    UFXD_OK = 1,
    UFXD_CANCEL = 2,
    UFXD_PLACES = 10,     // list: places
    UFXD_FOLDERS = 11,    // list: ".." and the sub-folders of the current folder
    UFXD_FILES = 12,      // list: the files of the current folder that match the file type
    UFXD_NAME = 13,       // text field: file name, folder or pattern
    UFXD_TYPES = 14,      // combo: file types
    UFXD_IMAGE = 15,      // combo (save): image types of the chosen format
    UFXD_OPTION = 16,     // combo (save): options of the chosen format
    UFXD_COLORWAY = 17,   // combo (open, when asked): colourways of the chosen design
    UFXD_WHERE = 18,      // label: the current folder
};
