// The suite's texts as a user reads them, found in the programs' own sources: every message
// slot the code reads has a text in every shipped language, and every label of every menu,
// popup and toolbar table shows as a text, never as a slot number or an empty entry.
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

bool is_number(const std::string &e) { return !e.empty() && e.find_first_not_of("0123456789") == std::string::npos; }
bool is_ident(const std::string &e)
{
    return !e.empty() && !isdigit((unsigned char)e[0]) &&
           std::all_of(e.begin(), e.end(), [](char c) { return ident_char(c); });
}

int line_of(const Source &src, size_t at) { return 1 + (int)std::count(src.text.begin(), src.text.begin() + at, '\n'); }

// Named slot numbers: MSG_NAME = n.
const std::map<std::string, int> &named_slots()
{
    static std::map<std::string, int> names;
    if (!names.empty())
        return names;
    for (const Source &src : sources())
        for (size_t at = src.text.find("MSG_"); at != std::string::npos; at = src.text.find("MSG_", at + 4)) {
            if (at > 0 && ident_char(src.text[at - 1]))
                continue;
            size_t e = at;
            while (e < src.text.size() && ident_char(src.text[e]))
                e++;
            size_t v = src.text.find_first_not_of(" \t", e);
            if (v == std::string::npos || src.text[v] != '=' || src.text[v + 1] == '=')
                continue;
            v = src.text.find_first_not_of(" \t", v + 1);
            if (v != std::string::npos && isdigit((unsigned char)src.text[v]))
                names[src.text.substr(at, e - at)] = atoi(src.text.c_str() + v);
        }
    return names;
}

// The slots an argument expression can name: a number, a named slot, or the numbers a
// choice ("a ? 197 : 352") gives.
std::vector<int> slots_of(const std::string &expr)
{
    std::vector<int> out;
    if (is_number(expr))
        return {atoi(expr.c_str())};
    auto named = named_slots().find(expr);
    if (named != named_slots().end())
        return {named->second};
    if (expr.find('?') == std::string::npos)
        return out;
    for (size_t i = 0; i < expr.size(); i++) {
        bool choice = (expr[i] == '?' || expr[i] == ':') && expr.compare(i, 2, "::") != 0 &&
                      (i == 0 || expr[i - 1] != ':');
        if (!choice)
            continue;
        size_t v = expr.find_first_not_of(" \t\n", i + 1);
        if (v == std::string::npos)
            break;
        size_t e = v;
        while (e < expr.size() && ident_char(expr[e]))
            e++;
        std::string word = expr.substr(v, e - v);
        size_t after = expr.find_first_not_of(" \t\n", e);
        bool whole = after == std::string::npos || expr[after] == ':' || expr[after] == ')';
        if (!whole)
            continue;
        for (int n : slots_of(word))
            out.push_back(n);
    }
    return out;
}

struct Sink {
    std::string name;
    int arg;
    std::string file; // calls counted only in this file, or "" for every file
    bool operator<(const Sink &o) const
    {
        return std::tie(name, arg, file) < std::tie(o.name, o.arg, o.file);
    }
};

// The function or lambda whose int parameter `param` is in scope at `at`: its name and the
// parameter's place, or an empty name.
Sink enclosing_parameter(const Source &src, size_t at, const std::string &param)
{
    const std::string &s = src.text;
    const std::string decl = "int " + param;
    for (size_t d = s.rfind(decl, at); d != std::string::npos && at - d < 6000; d = d ? s.rfind(decl, d - 1) : std::string::npos) {
        size_t after = d + decl.size();
        if ((d > 0 && ident_char(s[d - 1])) || after >= s.size() || ident_char(s[after]))
            continue;
        size_t n = s.find_first_not_of(" \t\n", after);
        if (n == std::string::npos || (s[n] != ',' && s[n] != ')' && s[n] != '='))
            continue;
        // the parameter list holding it
        int depth = 0;
        size_t open = std::string::npos;
        for (size_t i = d; i-- > 0;) {
            if (s[i] == ')')
                depth++;
            else if (s[i] == '(' && depth-- == 0) {
                open = i;
                break;
            } else if (s[i] == ';' || s[i] == '{' || s[i] == '}')
                break;
        }
        if (open == std::string::npos)
            return {};
        int index = 0;
        for (size_t i = open + 1; i < d;) {
            if (s[i] == '(' || s[i] == '[' || s[i] == '{' || s[i] == '"') {
                i = skip_group(s, i);
                continue;
            }
            index += s[i] == ',';
            i++;
        }
        size_t e = s.find_last_not_of(" \t\n", open - 1);
        bool lambda = s[e] == ']';
        if (lambda) {
            size_t b = s.rfind('[', e);
            e = s.find_last_not_of(" \t\n=", b - 1);
        }
        size_t b = e;
        while (b > 0 && ident_char(s[b - 1]))
            b--;
        std::string name = s.substr(b, e + 1 - b);
        if (!is_ident(name) || name == "if" || name == "for" || name == "while" || name == "switch")
            return {};
        bool shared = false;
        if (!lambda)
            for (const Source &h : sources())
                if (h.header)
                    for (size_t f = h.text.find(name + "("); f != std::string::npos && !shared; f = h.text.find(name + "(", f + 1))
                        shared = f == 0 || !ident_char(h.text[f - 1]);
        return {name, index, shared ? "" : src.path};
    }
    return {};
}

// Every slot the code reads, with a place that reads it.
std::map<int, std::string> slots_read()
{
    std::map<int, std::string> slots;
    auto add = [&](int n, const Source &src, size_t at) {
        slots.emplace(n, src.path + ":" + std::to_string(line_of(src, at)));
    };
    std::set<Sink> done, todo = {{"msg_text", 0, ""}, {"msg_format", 0, ""}};
    while (!todo.empty()) {
        Sink sink = *todo.begin();
        todo.erase(todo.begin());
        done.insert(sink);
        for (const Source &src : sources()) {
            if (!sink.file.empty() && sink.file != src.path)
                continue;
            const std::string &s = src.text;
            for (size_t at = s.find(sink.name + "("); at != std::string::npos; at = s.find(sink.name + "(", at + 1)) {
                if (at > 0 && (ident_char(s[at - 1]) || s[at - 1] == '.' || s[at - 1] == '>'))
                    continue;
                std::vector<std::string> args = parts(s, at + sink.name.size());
                if ((int)args.size() <= sink.arg)
                    continue;
                const std::string &e = args[(size_t)sink.arg];
                for (int n : slots_of(e))
                    add(n, src, at);
                if (is_ident(e) && !named_slots().count(e)) {
                    Sink outer = enclosing_parameter(src, at, e);
                    if (!outer.name.empty() && !done.count(outer))
                        todo.insert(outer);
                }
            }
        }
    }
    for (const Source &src : sources()) {
        const std::string &s = src.text;
        // labels of tables: "#n", and the workstation's SUB(n, menu)
        for (const char *mark : {"\"#", "SUB("})
            for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
                size_t i = at + strlen(mark), e = i;
                while (e < s.size() && isdigit((unsigned char)s[e]))
                    e++;
                if (e > i && (mark[0] == 'S' || s[e] == '"'))
                    add(atoi(s.c_str() + i), src, at);
            }
        // tables of slots: "slots[] = {...}"
        for (size_t at = s.find('['); at != std::string::npos; at = s.find('[', at + 1)) {
            size_t b = at;
            while (b > 0 && ident_char(s[b - 1]))
                b--;
            std::string name = s.substr(b, at - b), lower = name;
            for (char &c : lower)
                c = (char)tolower((unsigned char)c);
            if (lower.find("slot") == std::string::npos || lower.find("cursor") != std::string::npos)
                continue;
            // cursor tables are numbered slots too, of another table
            size_t near = b > 200 ? b - 200 : 0;
            if (s.substr(near, 400).find("cursor") != std::string::npos)
                continue;
            size_t close = skip_group(s, at), eq = s.find_first_not_of(" \t\n", close);
            if (eq == std::string::npos || s[eq] != '=')
                continue;
            size_t open = s.find_first_not_of(" \t\n", eq + 1);
            if (open == std::string::npos || s[open] != '{')
                continue;
            std::vector<std::string> todo_parts = parts(s, open);
            for (size_t k = 0; k < todo_parts.size(); k++) {
                const std::string &p = todo_parts[k];
                if (!p.empty() && p[0] == '{') {
                    size_t o = s.find(p, open);
                    for (const std::string &q : parts(s, o))
                        todo_parts.push_back(q);
                } else if (is_number(p)) {
                    add(atoi(p.c_str()), src, at);
                }
            }
        }
    }
    return slots;
}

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

TEST(SuiteTexts, EverySlotTheCodeReadsHasTextInEveryLanguage)
{
    std::map<int, std::string> slots = slots_read();
    ASSERT_GT(slots.size(), 300u);
    // the scan reaches the ways the code names slots: literal, choice, named, wrapper, table
    for (int n : {409, 410, 413, 417, 383, 423, 197, 352, 606, 600, 304, 518})
        EXPECT_TRUE(slots.count(n)) << "the scan misses slot " << n;
    for (const char *file : languages) {
        ASSERT_TRUE(load_language(file)) << file;
        for (const auto &[n, where] : slots) {
            ASSERT_LT(n, MAX_MESSAGES) << where;
            if (n == 0)
                continue; // "no text" to the code; the slot holds the language's name
            EXPECT_FALSE(reads_as_slot(msg_table[n])) << file << ": slot " << n << " has no text (read at " << where << ")";
        }
    }
}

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
