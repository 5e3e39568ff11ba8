// The words a window shows its user, and the check that a window shown in another language
// keeps none of its English words unless the language's messages give them. And a text's ink
// as the toolkit draws it, to find it on the screen of a program's window.
#pragma once
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// The window's title and, of every shown control, child window and toolbar item, its caption
// and the entries of its list. Editable fields hold the user's values and are left out.
inline void xw_shown_texts(XwWin *w, std::vector<std::string> *out, int depth = 0)
{
    if (!w || !w->native || depth > 8)
        return;
    char buf[XW_TEXT_SIZE] = "";
    const bool editable = w->kind == WK_TEXTFIELD && !(w->flags & WF_ALT1);
    if (!editable && w->kind != WK_SLIDER && w->kind != WK_SCROLLBAR) {
        XwGetText(w, buf);
        out->push_back(buf);
    }
    if (w->kind == WK_LISTBOX || (w->kind == WK_COMBOBOX && !(w->flags & WF_ALT2)))
        for (int i = 0; dpy_list_text(w->native, i); i++)
            out->push_back(dpy_list_text(w->native, i));
    for (int i = 0; i < w->child_count; i++) {
        XwWin *c = w->children[i];
        if (c && c->native && dpy_is_visible(c->native))
            xw_shown_texts(c, out, depth + 1);
    }
}

inline std::vector<std::string> xw_shown_texts(XwWin *w)
{
    std::vector<std::string> out;
    xw_shown_texts(w, &out);
    return out;
}

// A text a user reads as words: two letters or more.
inline bool xw_has_words(const std::string &t)
{
    int letters = 0;
    for (char c : t)
        letters += isalpha((unsigned char)c) != 0;
    return letters >= 2;
}

// The texts of the window shown now, in another language than English, that read exactly as
// the same window showed them in English (`english`, from xw_shown_texts) and are no text of
// the loaded messages nor one of `allowed` (the system's own fixed texts, a test's data) nor a
// path: words written into the code. Each is described to faults, prefixed by what.
inline void xw_english_texts(const std::string &what, XwWin *w, const std::vector<std::string> &english,
                             const std::set<std::string> &allowed, std::vector<std::string> *faults)
{
    std::set<std::string> messages, reported;
    for (int n = 0; n < MAX_MESSAGES; n++)
        messages.insert(msg_table[n]);
    // a label's colon and a button's dots (WF_COLON, WF_DOTS) follow the message's text
    auto from_messages = [&](const std::string &t) {
        for (const char *end : {":", "..."})
            if (t.size() > strlen(end) && t.compare(t.size() - strlen(end), std::string::npos, end) == 0 &&
                messages.count(t.substr(0, t.size() - strlen(end))))
                return true;
        return messages.count(t) > 0;
    };
    const std::set<std::string> before(english.begin(), english.end());
    for (const std::string &t : xw_shown_texts(w))
        if (xw_has_words(t) && t[0] != '/' && before.count(t) && !from_messages(t) && !allowed.count(t) && reported.insert(t).second)
            faults->push_back(what + ": \"" + t + "\" shows in English, not from the messages");
}

// Where `text` takes ink when XwDrawText draws it in font XwFontNormal, alignment align, in a
// cell of w x h, as the toolkit of this process draws it (started with XwInit): one flag a
// pixel, row by row. Programs draw with the same code and fonts, so a program's cell that
// shows the text has ink exactly there.
inline std::vector<bool> xw_text_ink(int align, int w, int h, const char *text)
{
    std::vector<bool> ink;
    XwWin *win = XwCreateWindow(XWS_POPUP, 0, 0, w, h, nullptr);
    if (!win)
        return ink;
    XwShowWindow(win, 1);
    XwPush(win);
    XwFillRect(0, 0, w, h, 0xFFFFFF);
    XwDrawText(XwFontNormal, align, 0, 0, w, h, text, 0x000000, -1);
    XwPop();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ink.push_back(dpy_read_pixel(win->native, x, y) != 0xFFFFFF);
    XwDestroyWindow(win);
    return ink;
}

// Whether a w x h part of the screen (pixel(x, y), 0xRRGGBB) shows the text of xw_text_ink's
// flags (as wide), moved by up to `slack` pixels each way: over the box of the text's ink,
// the pixels that differ from the ground (the pixel at ground_x, 0) are exactly its ink. Text
// drawn after it (past a blank) is left out; a text of other letters shows other ink.
template <class Pixel>
bool xw_shows_text_ink(const Pixel &pixel, int w, int h, const std::vector<bool> &ink, int ink_w, int ground_x,
                       int slack)
{
    const int ink_h = ink_w > 0 ? int(ink.size()) / ink_w : 0;
    int x0 = ink_w, y0 = ink_h, x1 = -1, y1 = -1;
    for (int y = 0; y < ink_h; y++)
        for (int x = 0; x < ink_w; x++)
            if (ink[size_t(y) * size_t(ink_w) + size_t(x)])
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    if (x1 < 0)
        return false;
    const uint32_t ground = pixel(ground_x, 0);
    for (int dy = -slack; dy <= slack; dy++)
        for (int dx = -slack; dx <= slack; dx++) {
            bool same = x0 + dx >= 0 && y0 + dy >= 0 && x1 + dx < w && y1 + dy < h;
            for (int y = y0; same && y <= y1; y++)
                for (int x = x0; same && x <= x1; x++)
                    same = (pixel(x + dx, y + dy) != ground) == ink[size_t(y) * size_t(ink_w) + size_t(x)];
            if (same)
                return true;
        }
    return false;
}
