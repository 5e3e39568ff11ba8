// The suite's texts as a user reads them, found in the programs' own sources: every label of
// every menu, popup and toolbar table shows as a text, never as a slot number or an empty entry.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Source {
    std::string path, text; // text without comments
    bool header;
};

bool ident_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Comments become blanks; string and character literals stay as they are.
std::string strip_comments(const std::string &s)
{
    std::string out = s;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '"' || s[i] == '\'') {
            char q = s[i];
            for (i++; i < s.size() && s[i] != q; i++)
                if (s[i] == '\\')
                    i++;
        } else if (s.compare(i, 2, "//") == 0) {
            for (; i < s.size() && s[i] != '\n'; i++)
                out[i] = ' ';
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? s.size() : end + 2;
            for (; i < end; i++)
                if (out[i] != '\n')
                    out[i] = ' ';
            i--;
        }
    }
    return out;
}

const std::vector<Source> &sources()
{
    static std::vector<Source> all;
    if (!all.empty())
        return all;
    for (const char *top : {"libs", "platform", "varonte", "kvtnetd", "vt-printd", "vt-outputd", "imgexport",
                            "calibrator", "printmanager"}) {
        fs::path root = fs::path(SOURCE_ROOT) / top;
        if (!fs::exists(root))
            continue;
        for (const auto &e : fs::recursive_directory_iterator(root)) {
            std::string p = e.path().string(), ext = e.path().extension().string();
            if (!e.is_regular_file() || p.find("/tests/") != std::string::npos || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            all.push_back({fs::relative(e.path(), SOURCE_ROOT).string(), strip_comments(text.str()), ext == ".h"});
        }
    }
    return all;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Past the literal or bracket group starting at i.
size_t skip_group(const std::string &s, size_t i)
{
    if (s[i] == '"' || s[i] == '\'') {
        char q = s[i];
        for (i++; i < s.size() && s[i] != q; i++)
            if (s[i] == '\\')
                i++;
        return i + 1;
    }
    char open = s[i], close = open == '(' ? ')' : open == '[' ? ']' : '}';
    int depth = 0;
    for (; i < s.size(); i++) {
        if (s[i] == '"' || s[i] == '\'') {
            i = skip_group(s, i) - 1;
            continue;
        }
        if (s[i] == open)
            depth++;
        else if (s[i] == close && --depth == 0)
            return i + 1;
    }
    return s.size();
}

// The top-level parts of the group opening at `open` ('(' or '{'), split at commas.
std::vector<std::string> parts(const std::string &s, size_t open)
{
    std::vector<std::string> out;
    size_t end = skip_group(s, open) - 1, from = open + 1;
    for (size_t i = from; i < end;) {
        char c = s[i];
        if (c == '"' || c == '\'' || c == '(' || c == '[' || c == '{') {
            i = skip_group(s, i);
            continue;
        }
        if (c == ',') {
            out.push_back(trim(s.substr(from, i - from)));
            from = i + 1;
        }
        i++;
    }
    std::string last = trim(s.substr(from, end - from));
    if (!last.empty() || !out.empty())
        out.push_back(last);
    return out;
}

bool is_ident(const std::string &e)
{
    return !e.empty() && !isdigit((unsigned char)e[0]) &&
           std::all_of(e.begin(), e.end(), [](char c) { return ident_char(c); });
}

int line_of(const Source &src, size_t at) { return 1 + (int)std::count(src.text.begin(), src.text.begin() + at, '\n'); }

// Loads a shipped messages file into the table.
bool load_language(const std::string &file)
{
    const char *bin = getenv("VARONTE_BIN");
    if (!bin)
        return false;
    std::string path = std::string(bin) + "/" + file;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int rc = msg_parse(f);
    fclose(f);
    return rc == 0;
}

// A text a user would read as a number instead of words: "#12", "# 13", or nothing.
bool reads_as_slot(const char *t)
{
    if (!t || !*t)
        return true;
    if (*t != '#')
        return false;
    t++;
    while (*t == ' ')
        t++;
    if (!*t)
        return true;
    for (; *t; t++)
        if (!isdigit((unsigned char)*t))
            return false;
    return true;
}

const char *const languages[] = {"vt-msgs", "locales/vt-msgs.en", "locales/vt-msgs.it"};

} // namespace

TEST(SuiteTexts, EveryMenuPopupAndToolbarLabelShowsAText)
{
    struct Label {
        std::string where, text;
        bool due; // an entry that needs words (a command, a submenu, a button, a check box)
    };
    std::vector<Label> labels;
    size_t menus = 0, toolbars = 0;
    for (const Source &src : sources()) {
        const std::string &s = src.text;
        for (const char *type : {"XwMenuItem ", "XwToolbarItem "}) {
            bool menu = type[2] == 'M';
            for (size_t at = s.find(type); at != std::string::npos; at = s.find(type, at + 1)) {
                if (at > 0 && ident_char(s[at - 1]))
                    continue;
                size_t n = s.find_first_not_of(" \t", at + strlen(type));
                size_t e = n;
                while (e < s.size() && ident_char(s[e]))
                    e++;
                if (e == n || s[e] != '[')
                    continue;
                size_t eq = s.find_first_not_of(" \t\n", skip_group(s, e));
                if (eq == std::string::npos || s[eq] != '=')
                    continue;
                size_t open = s.find_first_not_of(" \t\n", eq + 1);
                if (open == std::string::npos || s[open] != '{')
                    continue;
                menus += menu;
                toolbars += !menu;
                std::string where = src.path + ":" + std::to_string(line_of(src, at)) + " " + s.substr(n, e - n);
                size_t pos = open + 1;
                for (const std::string &rec : parts(s, open)) {
                    pos = s.find(rec, pos);
                    std::string text;
                    bool literal = false, due = false;
                    if (rec.rfind("SUB(", 0) == 0) {
                        text = "#" + parts(s, pos + 3)[0];
                        literal = due = true;
                    } else if (!rec.empty() && rec[0] == '{') {
                        std::vector<std::string> f = parts(s, pos);
                        if (f.size() < 3)
                            continue;
                        const std::string &label = menu ? f[0] : f[1];
                        literal = label.size() >= 2 && label[0] == '"' && label.back() == '"';
                        if (literal)
                            text = label.substr(1, label.size() - 2);
                        if (menu) {
                            due = f[2] != "0" && !(f.size() > 1 && f[1].find("MI_SWATCH") != std::string::npos);
                        } else {
                            std::string kind = f[0];
                            if (is_ident(kind)) { // a named description: constexpr uint32_t TEXT = XwToolbarDesc(TB_TEXT)
                                size_t d = s.find(" " + kind + " = ");
                                if (d != std::string::npos)
                                    kind = s.substr(d, s.find(';', d) - d);
                            }
                            due = kind.find("TB_TEXT") != std::string::npos || kind.find("TB_CHECK") != std::string::npos;
                            literal = literal && (due || kind.find("TB_LABEL") != std::string::npos);
                        }
                    }
                    if (literal)
                        labels.push_back({where, text, due});
                }
            }
        }
    }
    ASSERT_GT(menus, 40u);
    ASSERT_GT(toolbars, 5u);
    // the walk reaches the tables of every tool, not only the workstation's menus
    for (const char *in : {"object_tool.cpp", "object_panels.cpp", "sep_tool.cpp", "sep_screens.cpp", "cwwin.cpp",
                           "menus.cpp", "toolbar.cpp", "curve_window.cpp"})
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](const Label &l) { return l.where.find(in) != std::string::npos; }))
            << "no label found in " << in;
    for (const char *file : languages) {
        ASSERT_TRUE(load_language(file)) << file;
        for (const Label &l : labels) {
            const char *shown = XwLabelText(l.text.c_str());
            if (!l.due && l.text.empty())
                continue; // a separator
            EXPECT_FALSE(reads_as_slot(shown)) << file << ": " << l.where << " shows \"" << shown << "\" for \"" << l.text << "\"";
        }
    }
}
