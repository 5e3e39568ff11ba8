// The shell's side of the store, observed by the tests: boxes, dialogs,
// recent files and the conversions the store hands on.
#pragma once
#include <string>
#include <vector>
#include <cstdint>

struct Box {
    int kind;
    std::string text;
};

namespace observe {
extern std::vector<Box> boxes;
extern bool have_window;          // a main window exists (boxes are shown)
extern std::vector<std::string> recent;
extern std::vector<std::string> exported;
extern std::vector<std::string> imported;
extern std::string save_dialog_answer; // "" cancels
extern std::string open_dialog_answer;
extern int grey_conversions, colourway_deletions;
extern int snapshots_on;
extern uint8_t grey_curve[256];
extern int drop_watcher;
extern int length_unit;
extern int confirm_answer; // what alert_box answers to questions
extern std::string status;   // the status bar's text
void reset();
} // namespace observe

// The files of a folder, by name.
std::vector<std::string> list_folder(const std::string &dir);
std::string temp_folder();
