// The words a window shows its user, and the check that a window shown in another language
// keeps none of its English words unless the language's messages give them.
#pragma once
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"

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
