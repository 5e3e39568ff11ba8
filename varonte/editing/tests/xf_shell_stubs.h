// The shell's progress and message boxes as the rewrite tests see them: progress that
// cancels when armed and keeps its titles, boxes kept while a main window is said to exist.
// Included once by each test program that links no shell.
#pragma once
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include <cstdint>
#include <string>
#include <vector>

static int cancel_at = -1;
static std::vector<std::string> progress_titles;
int ui_progress(const char *text, int number)
{
    const bool step = text == reinterpret_cast<const char *>(intptr_t(2));
    if (!step && text)
        progress_titles.push_back(text);
    return step && cancel_at >= 0 && number >= cancel_at;
}

static bool have_window;
static std::vector<std::string> boxes;
static int fake_window;
XwWin *ui_main_window() { return have_window ? reinterpret_cast<XwWin *>(&fake_window) : nullptr; }
int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return 0;
}
