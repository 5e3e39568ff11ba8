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

// Reads the suite's own sources as plain text and checks the message slots and labels found there
// against the shipped messages files. The sources are loaded once with comments blanked, and small
// text helpers split them into groups, parts and words. From the calls of msg_text and msg_format,
// each slot argument is traced back to numbers by reach; when it is a parameter of the surrounding
// function, that function joins the worklist in slots_read and its callers are scanned in turn.
// Results are kept in function-local statics, so the scan relies on the source list staying
// unchanged after the first load. The tests then load one language at a time into the shared
// message table and look the slots up there.
struct Source {
    // The path is relative to SOURCE_ROOT; it labels failures and also ties a Sink or a remembered
    // result to one file. The text has the same length and line breaks as the file, so offsets and
    // line numbers found in it hold for the file on disk.
    std::string path, text; // text without comments
    bool header;
};

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be where
// char is signed.
bool ident_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Comments become blanks; string and character literals stay as they are.
std::string strip_comments(const std::string &s)
{
    // Works on a copy of equal length and overwrites in place, so that every offset in the result
    // means the same place in the input.
    std::string out = s;
    for (size_t i = 0; i < s.size(); i++) {
        // Literals are stepped over whole, because a "//" inside a string is no comment. A
        // backslash takes the next character with it, so an escaped quote does not end the
        // literal.
        if (s[i] == '"' || s[i] == '\'') {
            char q = s[i];
            for (i++; i < s.size() && s[i] != q; i++)
                if (s[i] == '\\')
                    i++;
        } else if (s.compare(i, 2, "//") == 0) {
            // The line break itself is left alone, which keeps line_of right after any number of
            // comments.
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
    // Filled at the first call and handed out by reference afterwards. Other functions compare the
    // addresses of its elements to recognise a file, so nothing may be added or moved once the
    // scan has begun.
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
            // Files below a tests directory are left out: their made-up tables and slot numbers,
            // and the search strings in this very file, would otherwise be counted as the
            // programs' own.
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
    // For a string of blanks alone both searches give npos, so the result is chosen by testing the
    // first before any substring is taken.
    size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Past the literal or bracket group starting at i.
size_t skip_group(const std::string &s, size_t i)
{
    // The character at i must be a quote or an opening bracket; the callers test this before they
    // call. For a literal, the result is the place after its closing quote.
    if (s[i] == '"' || s[i] == '\'') {
        char q = s[i];
        for (i++; i < s.size() && s[i] != q; i++)
            if (s[i] == '\\')
                i++;
        return i + 1;
    }
    char open = s[i], close = open == '(' ? ')' : open == '[' ? ']' : '}';
    // Counts only brackets of the kind that opened the group. In "f(a, (b))" starting at 1, the
    // depth goes 1, 2, 1, 0 and the result is 9, one past the last bracket.
    int depth = 0;
    for (; i < s.size(); i++) {
        // A bracket inside a literal, as in (')'), must not change the depth. The step back by one
        // makes up for the loop's own increment.
        if (s[i] == '"' || s[i] == '\'') {
            i = skip_group(s, i) - 1;
            continue;
        }
        if (s[i] == open)
            depth++;
        else if (s[i] == close && --depth == 0)
            return i + 1;
    }
    // A group that is never closed ends with the text, so callers that continue from the result
    // stop there.
    return s.size();
}

// The top-level parts of the group opening at `open` ('(' or '{'), split at commas.
std::vector<std::string> parts(const std::string &s, size_t open)
{
    // Nested groups and literals are jumped over, so only commas of this level split. (a, f(b, c),
    // "x,y") gives the three parts a, f(b, c) and "x,y", with the blanks around each removed.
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
    // An empty group gives no parts at all, while a trailing comma gives an empty last part: {1,
    // 2,} becomes "1", "2" and "". Code that looks at the first character of a part has to test
    // for empty first.
    std::string last = trim(s.substr(from, end - from));
    if (!last.empty() || !out.empty())
        out.push_back(last);
    return out;
}

// Plain decimal digits only: a sign, a hexadecimal prefix or a suffix makes it false, and the
// expression is then treated as something to follow.
bool is_number(const std::string &e) { return !e.empty() && e.find_first_not_of("0123456789") == std::string::npos; }
// Judges the spelling alone, so a keyword passes too; callers that care, such as
// enclosing_parameter, rule out those they may meet.
bool is_ident(const std::string &e)
{
    return !e.empty() && !isdigit((unsigned char)e[0]) &&
           std::all_of(e.begin(), e.end(), [](char c) { return ident_char(c); });
}

int line_of(const Source &src, size_t at) { return 1 + (int)std::count(src.text.begin(), src.text.begin() + at, '\n'); }

// Named slot numbers: MSG_NAME = n.
const std::map<std::string, int> &named_slots()
{
    // Only names given a plain number on the spot are kept. One set from another expression is
    // absent here, and reach goes on to look for it as a local or a constant.
    static std::map<std::string, int> names;
    if (!names.empty())
        return names;
    for (const Source &src : sources())
        for (size_t at = src.text.find("MSG_"); at != std::string::npos; at = src.text.find("MSG_", at + 4)) {
            // The match must start the identifier, otherwise the tail of a longer name ending in
            // MSG_ something would be entered as a name of its own.
            if (at > 0 && ident_char(src.text[at - 1]))
                continue;
            size_t e = at;
            while (e < src.text.size() && ident_char(src.text[e]))
                e++;
            size_t v = src.text.find_first_not_of(" \t", e);
            // A use of the name without an assignment is passed over, and so is a comparison with
            // "==", whose right side is not the name's value.
            if (v == std::string::npos || src.text[v] != '=' || src.text[v + 1] == '=')
                continue;
            v = src.text.find_first_not_of(" \t", v + 1);
            if (v != std::string::npos && isdigit((unsigned char)src.text[v]))
                names[src.text.substr(at, e - at)] = atoi(src.text.c_str() + v);
        }
    return names;
}

// A function that takes a slot number, and which argument it is. slots_read starts with the two
// message functions and adds every wrapper it finds, so a slot passed through several layers is
// still traced to the literal at the outermost call.
struct Sink {
    std::string name;
    // Counted from 0.
    int arg;
    std::string file; // calls counted only in this file, or "" for every file
    // All three fields take part, since two files may each have a private helper of the same name,
    // and the sets in slots_read must keep them apart.
    bool operator<(const Sink &o) const
    {
        return std::tie(name, arg, file) < std::tie(o.name, o.arg, o.file);
    }
};

// The function or lambda whose int parameter `param` is in scope at `at`: its name and the
// parameter's place, or an empty name.
Sink enclosing_parameter(const Source &src, size_t at, const std::string &param)
{
    // There is no parser here: scope is approximated by walking back from the use to the nearest
    // "int param" within 6000 characters and then checking that it stands in a parameter list.
    const std::string &s = src.text;
    const std::string decl = "int " + param;
    // Zero is tested before stepping back because d - 1 would wrap round to npos and start the
    // search again from the end of the text.
    for (size_t d = s.rfind(decl, at); d != std::string::npos && at - d < 6000; d = d ? s.rfind(decl, d - 1) : std::string::npos) {
        size_t after = d + decl.size();
        if ((d > 0 && ident_char(s[d - 1])) || after >= s.size() || ident_char(s[after]))
            continue;
        // After a parameter comes a comma, a closing bracket or a default value. A local such as
        // "int n = 3;" passes this test as well, and is sorted out by the walk to the opening
        // bracket below.
        size_t n = s.find_first_not_of(" \t\n", after);
        if (n == std::string::npos || (s[n] != ',' && s[n] != ')' && s[n] != '='))
            continue;
        // the parameter list holding it
        int depth = 0;
        // Walks back to the bracket that is still open at the declaration, stepping over closed
        // pairs. Meeting a semicolon or brace first means the name is a local; the search then
        // ends with an empty Sink, since that nearer local hides a parameter further out.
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
        // The place is the number of top-level commas before the declaration: in "(const char *t,
        // int slot" the index of slot is 1. Groups are jumped so that commas inside a default
        // value's call do not count.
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
        // A "]" right before the parameter list is the end of a lambda's captures. The name is
        // then the variable it is assigned to: "auto add = [&](int n" gives add.
        bool lambda = s[e] == ']';
        if (lambda) {
            size_t b = s.rfind('[', e);
            e = s.find_last_not_of(" \t\n=", b - 1);
        }
        size_t b = e;
        while (b > 0 && ident_char(s[b - 1]))
            b--;
        std::string name = s.substr(b, e + 1 - b);
        // "for (int i = 0" has the shape of a parameter list too. Its variable has no callers to
        // follow, so it is reported as no parameter.
        if (!is_ident(name) || name == "if" || name == "for" || name == "while" || name == "switch")
            return {};
        // A function whose name is followed by a bracket in some header may be called from any
        // file, so its calls are counted everywhere. Otherwise only its own file counts, which
        // keeps a namesake elsewhere from adding numbers that are not slots. The search runs over
        // all headers, hence the memory by name.
        static std::map<std::string, bool> declared; // name -> declared in a header
        auto known = declared.find(name);
        bool shared = known != declared.end() && known->second;
        if (!lambda && known == declared.end()) {
            for (const Source &h : sources())
                if (h.header)
                    for (size_t f = h.text.find(name + "("); f != std::string::npos && !shared; f = h.text.find(name + "(", f + 1))
                        shared = f == 0 || !ident_char(h.text[f - 1]);
            declared[name] = shared;
        }
        return {name, index, shared ? "" : src.path};
    }
    return {};
}

// Where the identifier `name` stands alone in s (not part of a longer name or a member).
std::vector<size_t> word_at(const std::string &s, const std::string &name, size_t from = 0, size_t to = std::string::npos)
{
    std::vector<size_t> out;
    // The limits apply to where a match starts, with `to` itself excluded. Because uses after "."
    // and "->" are dropped, looking up a field's name finds its declarations rather than its uses;
    // reach depends on that in its last resort for fields.
    to = std::min(to, s.size());
    for (size_t at = s.find(name, from); at != std::string::npos && at < to; at = s.find(name, at + 1)) {
        size_t e = at + name.size();
        if ((at > 0 && (ident_char(s[at - 1]) || s[at - 1] == '.' || (at > 1 && s.compare(at - 2, 2, "->") == 0))) ||
            (e < s.size() && ident_char(s[e])))
            continue;
        out.push_back(at);
    }
    return out;
}

// The expression after "name =" at `at` (an assignment or initialiser, not "=="), up to its ';'
// or its closing ','; "" when there is none.
std::string assigned_at(const std::string &s, size_t at, size_t name_size)
{
    // Given "n = a ? f(1, 2) : 3, m" it returns "a ? f(1, 2) : 3": the comma within the call is
    // jumped with its group, and the one after the 3 ends the expression. A compound assignment
    // such as "n += 3" gives the empty string.
    size_t eq = s.find_first_not_of(" \t\n", at + name_size);
    while (eq != std::string::npos && s[eq] == '[') // an array's size
        eq = s.find_first_not_of(" \t\n", skip_group(s, eq));
    if (eq == std::string::npos || s[eq] != '=' || s[eq + 1] == '=')
        return "";
    size_t i = eq + 1;
    while (i < s.size() && s[i] != ';' && s[i] != ',' && s[i] != '}') {
        if (s[i] == '(' || s[i] == '[' || s[i] == '{' || s[i] == '"' || s[i] == '\'')
            i = skip_group(s, i);
        else
            i++;
    }
    return trim(s.substr(eq + 1, i - eq - 1));
}

// The value of the constant `name` of this file or of a header: "name = n", or an entry of an
// enum counted on from the last numbered one before it; -1 when there is none.
int constant_value(const std::string &name, const Source &src)
{
    // Keyed by name alone, which works because only the search through headers is stored. A value
    // from the asking file is looked up afresh each time, as another file may use the same name
    // for another number.
    static std::map<std::string, int> memo; // header constants
    auto in_file = [&](const Source &f) {
        for (size_t d : word_at(f.text, name)) {
            std::string v = assigned_at(f.text, d, name.size());
            if (is_number(v))
                return atoi(v.c_str());
            // Set, but to something other than a number: this place cannot answer, while a later
            // one in the file still may.
            if (!v.empty())
                continue;
            // "enum { A = 928, B, C }": count from the last number before it
            size_t open = f.text.rfind('{', d), close = f.text.rfind('}', d);
            // The nearest opening brace must still be open at the name. If a closing brace lies
            // between them, the name is not inside that group.
            if (open == std::string::npos || (close != std::string::npos && close > open))
                continue;
            size_t en = f.text.rfind("enum", open);
            // Nothing but the enum's name and type may stand between the keyword and the brace.
            // Any of these marks earlier means the "enum" belongs to another declaration.
            if (en == std::string::npos || f.text.find_first_of(";{}", en) != open)
                continue;
            // Starting at -1 makes a first entry without a number 0, as the language has it. For {
            // A = 928, B, C } the count goes 928, 929, 930, so C is 930.
            int value = -1;
            for (const std::string &entry : parts(f.text, open)) {
                size_t eq = entry.find('=');
                std::string id = trim(entry.substr(0, eq));
                // An entry set to an expression has an unknown value. The large negative number
                // keeps it and the entries counted on from it below zero, so they are reported as
                // not found instead of as a wrong slot.
                if (eq != std::string::npos)
                    value = is_number(trim(entry.substr(eq + 1))) ? atoi(trim(entry.substr(eq + 1)).c_str()) : -1000000;
                else
                    value++;
                if (id == name)
                    return value >= 0 ? value : -1;
            }
        }
        return -1;
    };
    // The file's own constant comes before a header's of the same name, like the inner declaration
    // for the compiler.
    int v = in_file(src);
    if (v >= 0)
        return v;
    auto known = memo.find(name);
    if (known != memo.end())
        return known->second;
    for (const Source &f : sources())
        if (f.header && (v = in_file(f)) >= 0)
            break;
    // A failed search is remembered too, as -1, which spares a second pass over every header for
    // the same unknown name.
    return memo[name] = v;
}

// What is known about an expression. A choice can fill both members, one branch being a number and
// the other a parameter. With both empty the expression could not be followed, and slots_read
// reports the call.
struct Reach {
    std::vector<int> slots;
    std::string param; // an identifier that is a parameter of the function around the call
};

// Declared ahead because it, table_leaves and tables_of call one another. `at` is the offset in
// src where the expression stands, and names are looked up backwards from it; `depth` grows with
// each nested step and ends definitions that lead back to themselves.
Reach reach(const std::string &expr, const Source &src, size_t at, int depth);

// The numbers a table's initialiser (the braces opening at `open`) holds: every leaf, or field
// `field` of every record when it is given (-1: every leaf).
void table_leaves(const Source &src, size_t open, int field, const std::string &field_name, int depth, Reach *out)
{
    const std::string &s = src.text;
    std::vector<size_t> groups = {open};
    while (!groups.empty()) {
        size_t g = groups.back();
        groups.pop_back();
        std::vector<std::string> ps = parts(s, g);
        // Parts are plain copies without a position. Searching from just past the previous one
        // gives each its own place in the file, even when two read the same, and that place is
        // where names in the part are resolved.
        size_t pos = g + 1;
        // With a field asked for, braces whose first part is not itself a group are taken as one
        // record; braces around further groups are a table, and its groups are put on the stack.
        bool records = field >= 0 && !ps.empty() && !ps[0].empty() && ps[0][0] != '{';
        for (size_t k = 0; k < ps.size(); k++) {
            const std::string &p = ps[k];
            size_t here = p.empty() ? pos : s.find(p, pos);
            if (here == std::string::npos)
                here = pos;
            pos = here + p.size();
            if (!p.empty() && p[0] == '{' && !records) {
                groups.push_back(here);
                continue;
            }
            std::string leaf = p;
            if (records) {
                // a record of the table: its field by place or by designator
                bool named = false;
                // A designator overrides the place. The value is then added once for each part of
                // the record; such repeats fall away when slots_read puts the numbers in its map.
                for (const std::string &q : ps)
                    if (q.rfind("." + field_name, 0) == 0 && q.find('=') != std::string::npos) {
                        leaf = trim(q.substr(q.find('=') + 1));
                        named = true;
                    }
                if (!named && k != size_t(field))
                    continue;
            }
            // Literals and nullptr hold no slot number, so they are passed over before the
            // expression is followed.
            if (leaf.empty() || leaf[0] == '"' || leaf == "nullptr")
                continue;
            for (int n : reach(leaf, src, here, depth + 1).slots)
                out->slots.push_back(n);
        }
        if (records)
            break;
    }
}

// The place of member `field` among the members of struct `type` (-1: not found).
// Whether src itself declares struct `type` (a type of its own, seen only there).
bool declares_struct(const Source &src, const std::string &type)
{
    for (size_t at : word_at(src.text, type)) {
        // Steps back over blanks from the name to the end of the word before it, and requires the
        // six letters "struct" there. The brace after the name tells the definition from a forward
        // declaration or a variable.
        size_t k = src.text.find_last_not_of(" \t\n", at - 1);
        size_t o = src.text.find_first_not_of(" \t\n", at + type.size());
        if (k != std::string::npos && k >= 5 && src.text.compare(k - 5, 6, "struct") == 0 && o != std::string::npos &&
            src.text[o] == '{')
            return true;
    }
    return false;
}

int field_place_scan(const std::string &type, const std::string &field, const Source *only);

int field_place(const std::string &type, const std::string &field, const Source &from)
{
    // Two files may each define a struct of the same name with different members. When the asking
    // file has its own, only that one is searched, and its path becomes part of the key so that
    // the answers do not mix.
    const Source *only = declares_struct(from, type) ? &from : nullptr;
    static std::map<std::string, int> memo;
    std::string key = (only ? only->path : "") + "|" + type + "|" + field;
    auto it = memo.find(key);
    if (it != memo.end())
        return it->second;
    return memo[key] = field_place_scan(type, field, only);
}

int field_place_scan(const std::string &type, const std::string &field, const Source *only)
{
    for (const Source &src : sources()) {
        if (only && &src != only)
            continue;
        for (size_t at : word_at(src.text, type)) {
            size_t k = src.text.find_last_not_of(" \t\n", at - 1);
            if (k == std::string::npos || k < 5 || src.text.compare(k - 5, 6, "struct") != 0)
                continue;
            size_t open = src.text.find_first_not_of(" \t\n", at + type.size());
            if (open == std::string::npos || src.text[open] != '{')
                continue;
            // The text between the braces: skip_group returns the place after the closing one, so
            // both braces are taken off the length.
            std::string body = src.text.substr(open + 1, skip_group(src.text, open) - open - 2);
            // Counts declarators over all members in order, which is the order of a positional
            // initialiser. In "const char *name, *title; int text;" the places are name 0, title 1
            // and text 2.
            int place = 0;
            std::stringstream members(body);
            for (std::string decl; std::getline(members, decl, ';');) {
                // A default value is cut off first, so that a call in it is not mistaken for the
                // brackets of a member function, which takes no place in an initialiser.
                decl = decl.substr(0, decl.find('='));
                if (decl.find('(') != std::string::npos)
                    continue; // a member function
                std::stringstream names(decl);
                bool first = true;
                for (std::string name; std::getline(names, name, ',');) {
                    name = trim(name);
                    name = name.substr(0, name.find('['));
                    // Only the first declarator carries the type in front of it, so its name is
                    // the last identifier. Those after a comma have at most a star or an ampersand
                    // to remove.
                    if (first) { // the type before the first name
                        size_t b = name.size();
                        while (b > 0 && ident_char(name[b - 1]))
                            b--;
                        name = name.substr(b);
                        first = false;
                    }
                    while (!name.empty() && (name[0] == '*' || name[0] == '&'))
                        name.erase(0, 1);
                    if (name.empty())
                        continue;
                    if (name == field)
                        return place;
                    place++;
                }
            }
        }
    }
    return -1;
}

// The records of struct `type` initialised with braces in the sources: the tables
// "type name[...] = {...}" and "struct type {...} name[] = {...}", and the single records
// "type name{...}" and "type name = {...}"; field `field` of each.
void tables_of(const std::string &type, const std::string &field_name, const Source &from, int depth, Reach *out)
{
    const Source *only = declares_struct(from, type) ? &from : nullptr;
    const int field = field_place(type, field_name, from);
    static std::map<std::string, std::vector<int>> memo;
    std::string key = (only ? only->path : "") + "|" + type + "|" + field_name;
    auto known = memo.find(key);
    if (known != memo.end()) {
        out->slots.insert(out->slots.end(), known->second.begin(), known->second.end());
        return;
    }
    Reach found;
    for (const Source &src : sources()) {
        if (only && &src != only)
            continue;
        const std::string &s = src.text;
        for (size_t at : word_at(s, type)) {
            size_t n = s.find_first_not_of(" \t\n", at + type.size());
            // In "struct type {...} name[] = {...}" the body follows the type. The scan moves past
            // it, and from there both forms read alike: a name, maybe a size, maybe "=", then the
            // opening brace.
            if (n != std::string::npos && s[n] == '{' && s.rfind("struct", at) == s.find_last_not_of(" \t\n", at - 1) - 5)
                n = s.find_first_not_of(" \t\n", skip_group(s, n)); // declared with its table
            size_t e = n;
            while (e < s.size() && ident_char(s[e]))
                e++;
            // No name follows the type here, as with a pointer, a reference or a template
            // argument, so this use starts no table or record.
            if (e == n || e >= s.size())
                continue;
            size_t next = s.find_first_not_of(" \t\n", e);
            bool table = s[next] == '[';
            if (table)
                next = s.find_first_not_of(" \t\n", skip_group(s, next));
            if (next != std::string::npos && s[next] == '=')
                next = s.find_first_not_of(" \t\n", next + 1);
            if (next == std::string::npos || s[next] != '{')
                continue;
            if (table) {
                table_leaves(src, next, field, field_name, depth, &found);
            } else { // one record
                // The values of a single record stand directly in its braces, so the field's place
                // indexes the parts. A record that stops short of the field adds nothing.
                std::vector<std::string> ps = parts(s, next);
                if (field >= 0 && size_t(field) < ps.size())
                    for (int v : reach(ps[size_t(field)], src, next, depth + 1).slots)
                        found.slots.push_back(v);
            }
        }
    }
    memo[key] = found.slots;
    out->slots.insert(out->slots.end(), found.slots.begin(), found.slots.end());
}

// The struct type `name` is declared with at `at` ("const Row &r", "PaintModeRow *r",
// "Tool t"), or "".
std::string declared_type(const Source &src, size_t at, const std::string &name)
{
    const std::string &s = src.text;
    size_t from = at > 6000 ? at - 6000 : 0;
    std::vector<size_t> uses = word_at(s, name, from, at);
    // Goes from the latest use back to earlier ones, so the declaration nearest to the expression
    // is taken. A plain use, as in "f(r)", has no word before it and is passed over.
    for (size_t i = uses.size(); i-- > 0;) {
        size_t d = uses[i];
        size_t t = d;
        while (t > 0 && (s[t - 1] == ' ' || s[t - 1] == '&' || s[t - 1] == '*'))
            t--;
        size_t tb = t;
        while (tb > 0 && ident_char(s[tb - 1]))
            tb--;
        // The capital first letter is what marks a struct here. It rules out words that also stand
        // before a name, such as return, const or int.
        std::string type = s.substr(tb, t - tb);
        if (is_ident(type) && isupper((unsigned char)type[0]))
            return type;
    }
    return "";
}

// The array `name` in scope at `at` (its nearest declaration before it in the file, else one
// anywhere): the source and where its initialiser opens, and its element type.
bool find_array(const std::string &name, const Source &src, size_t at, const Source **in, size_t *open, std::string *type,
                bool here_only = false)
{
    // Takes the last match before `to`, the nearest declaration above the use. Sizes in several
    // dimensions are skipped, and only a name followed by "= {" counts, so an indexed use is not
    // taken for the table. The results are written only when one is found.
    auto look = [&](const Source &f, size_t to) {
        size_t best = std::string::npos;
        for (size_t d : word_at(f.text, name, 0, to)) {
            size_t b = f.text.find_first_not_of(" \t\n", d + name.size());
            if (b == std::string::npos || f.text[b] != '[')
                continue;
            size_t eq = f.text.find_first_not_of(" \t\n", skip_group(f.text, b));
            while (eq != std::string::npos && f.text[eq] == '[')
                eq = f.text.find_first_not_of(" \t\n", skip_group(f.text, eq));
            if (eq == std::string::npos || f.text[eq] != '=')
                continue;
            size_t o = f.text.find_first_not_of(" \t\n", eq + 1);
            if (o != std::string::npos && f.text[o] == '{')
                best = d;
        }
        if (best == std::string::npos)
            return false;
        *in = &f;
        size_t b = f.text.find('=', best);
        *open = f.text.find('{', b);
        size_t t = f.text.find_last_not_of(" \t\n", best - 1), tb = t + 1;
        while (tb > 0 && ident_char(f.text[tb - 1]))
            tb--;
        *type = f.text.substr(tb, t + 1 - tb);
        return true;
    };
    // First above the use, then anywhere in the same file, and only then in the other files. With
    // here_only the last step is left out, so that reach can try the declared type of a variable
    // before a distant array of the same name.
    if (look(src, at) || look(src, std::string::npos))
        return true;
    if (here_only)
        return false;
    for (const Source &f : sources())
        if (&f != &src && look(f, std::string::npos))
            return true;
    return false;
}

// The slots an expression passed as a slot number can give: a number, a named constant, a
// choice ("a ? 197 : 352"), an element of an array or a field of a table's records, a local
// set before the call (also through a pointer handed to a function), or what a function
// returns. A parameter of the function around the call is handed back to follow its callers.
Reach reach(const std::string &text, const Source &src, size_t at, int depth)
{
    Reach r;
    std::string e = trim(text);
    // The limit of eight nested steps ends a chain such as a variable set from itself. The result
    // is then empty, the same as for an expression that cannot be followed.
    if (depth > 8 || e.empty())
        return r;
    // The outer brackets go only if the first one closes at the very end: "(5)" becomes "5", while
    // "(a) + (b)" stays whole.
    while (e.size() > 1 && e[0] == '(' && skip_group(e, 0) == e.size())
        e = trim(e.substr(1, e.size() - 2));
    for (const char *cast : {"(int)", "int(", "static_cast<int>("})
        if (e.rfind(cast, 0) == 0) {
            size_t n = strlen(cast);
            e = trim(cast[n - 1] == '(' ? e.substr(n - 1) : e.substr(n));
        }
    if (is_number(e))
        return {{atoi(e.c_str())}, ""};
    // a choice: both branches
    int depth_b = 0;
    // Looks for a "?" outside all groups. The condition before it is not followed, as the numbers
    // it compares with are not slots: "n == 4 ? 197 : 352" gives 197 and 352 but not 4.
    for (size_t i = 0; i < e.size(); i++) {
        char c = e[i];
        if (c == '(' || c == '[' || c == '"' || c == '\'') {
            i = skip_group(e, i) - 1;
            continue;
        }
        if (c == '?' && depth_b == 0) {
            int nest = 0;
            for (size_t j = i + 1; j < e.size(); j++) {
                char d = e[j];
                if (d == '(' || d == '[' || d == '"' || d == '\'') {
                    j = skip_group(e, j) - 1;
                    continue;
                }
                // Each inner "?" claims one colon, and both halves of "::" are ignored. In "a ? b
                // ? 1 : 2 : 3" the first colon belongs to the inner choice, so the branches are "b
                // ? 1 : 2" and "3".
                if (d == '?')
                    nest++;
                else if (d == ':' && e.compare(j, 2, "::") != 0 && (j == 0 || e[j - 1] != ':') && nest-- == 0) {
                    for (const std::string &branch : {e.substr(i + 1, j - i - 1), e.substr(j + 1)}) {
                        Reach b = reach(branch, src, at, depth + 1);
                        r.slots.insert(r.slots.end(), b.slots.begin(), b.slots.end());
                        if (!b.param.empty())
                            r.param = b.param;
                    }
                    return r;
                }
            }
        }
    }
    const std::string &s = src.text;
    if (is_ident(e)) {
        auto named = named_slots().find(e);
        if (named != named_slots().end())
            return {{named->second}, ""};
        // a parameter: its callers say
        Sink outer = enclosing_parameter(src, at, e);
        // The name alone goes back; slots_read finds the function again from the same place and
        // adds it to the work to do.
        if (!outer.name.empty())
            return {{}, e};
        // a local, a constant of the file or of a header
        size_t from = at > 4000 ? at - 4000 : 0;
        // Every assignment in the 4000 characters before the call counts, because the text does
        // not tell which one ran. "int t = 5; if (x) t = 7;" gives both 5 and 7, and both need a
        // text.
        for (size_t d : word_at(s, e, from, at)) {
            std::string v = assigned_at(s, d, e.size());
            if (!v.empty())
                for (int n : reach(v, src, d, depth + 1).slots)
                    r.slots.push_back(n);
            // handed to a function that sets it: "f(..., &name)"
            if (d > 0 && s[d - 1] == '&') {
                // Finds the function's name before the bracket and the argument's place by
                // counting commas. With "pick(k, &t)" the name is pick and the place 1.
                size_t open = s.rfind('(', d);
                size_t fb = open, fe = open;
                while (fb > 0 && ident_char(s[fb - 1]))
                    fb--;
                std::string fn = s.substr(fb, fe - fb);
                int place = 0;
                for (size_t i = open + 1; i < d;) {
                    if (s[i] == '(' || s[i] == '[' || s[i] == '"') {
                        i = skip_group(s, i);
                        continue;
                    }
                    place += s[i] == ',';
                    i++;
                }
                // Only a definition, with a brace after its parameter list, has a body to read.
                // Its parameter at the same place gives the pointer's name, and each "*name = ..."
                // in the body is followed there: a body with "*t = 198;" gives 198.
                for (const Source &f : sources())
                    for (size_t def : word_at(f.text, fn)) {
                        size_t po = f.text.find_first_not_of(" \t", def + fn.size());
                        if (po == std::string::npos || f.text[po] != '(')
                            continue;
                        size_t pc = skip_group(f.text, po), body = f.text.find_first_not_of(" \t\n", pc);
                        if (body == std::string::npos || f.text[body] != '{')
                            continue;
                        std::vector<std::string> ps = parts(f.text, po);
                        if (size_t(place) >= ps.size())
                            continue;
                        std::string pname = ps[size_t(place)];
                        size_t pb = pname.size();
                        while (pb > 0 && ident_char(pname[pb - 1]))
                            pb--;
                        pname = pname.substr(pb);
                        size_t end = skip_group(f.text, body);
                        for (size_t w : word_at(f.text, pname, body, end))
                            if (w > 0 && f.text[w - 1] == '*')
                                for (int n : reach(assigned_at(f.text, w, pname.size()), f, w, depth + 1).slots)
                                    r.slots.push_back(n);
                    }
            }
        }
        if (!r.slots.empty())
            return r;
        // Constants come last, so that a local of the same name set near the call is preferred.
        int v = constant_value(e, src);
        if (v >= 0)
            r.slots.push_back(v);
        return r;
    }
    // name[...]... or name[...].field, or x.field / x->field
    size_t last_dot = std::string::npos;
    // Finds the last member access outside brackets, so a dot within an index is not taken for it.
    // For "->" the mark is on the ">", which is why the base below is cut one character earlier.
    for (size_t i = 0; i < e.size(); i++) {
        if (e[i] == '(' || e[i] == '[' || e[i] == '"') {
            i = skip_group(e, i) - 1;
            continue;
        }
        if (e[i] == '.' || (e[i] == '>' && i > 0 && e[i - 1] == '-'))
            last_dot = i;
    }
    size_t b = 0;
    while (b < e.size() && ident_char(e[b]))
        b++;
    const std::string head = e.substr(0, b);
    if (last_dot != std::string::npos && is_ident(e.substr(last_dot + 1))) {
        const std::string field = e.substr(last_dot + 1);
        const std::string base = trim(e.substr(0, e[last_dot] == '.' ? last_dot : last_dot - 1));
        const Source *in;
        size_t open;
        std::string type;
        const bool element = b < base.size() && base[b] == '[';
        // The order goes from certain to vague: an array in this file, then the tables of the
        // variable's declared type, then an array in another file, then every struct that has such
        // a field.
        if (element && find_array(head, src, at, &in, &open, &type, true)) {
            table_leaves(*in, open, field_place(type, field, *in), field, depth, &r);
            return r;
        }
        // a record of the declared struct's tables, else of any struct that has the field
        if (is_ident(head)) {
            std::string declared = declared_type(src, at, head);
            if (!declared.empty() && field_place(declared, field, src) >= 0) {
                tables_of(declared, field, src, depth, &r);
                return r;
            }
        }
        if (element && find_array(head, src, at, &in, &open, &type)) {
            table_leaves(*in, open, field_place(type, field, *in), field, depth, &r);
            return r;
        }
        // With no type known, each struct whose body is still open at a declaration of the field
        // is taken. This may add slots the call cannot reach, which costs an extra check, whereas
        // leaving them out would hide a missing text.
        std::set<std::string> types;
        for (const Source &f : sources())
            for (size_t w : word_at(f.text, field)) {
                size_t st = f.text.rfind("struct ", w);
                if (st == std::string::npos)
                    continue;
                size_t n = st + 7, ne = n;
                while (ne < f.text.size() && ident_char(f.text[ne]))
                    ne++;
                size_t open_b = f.text.find_first_not_of(" \t\n", ne);
                if (open_b == std::string::npos || f.text[open_b] != '{' || skip_group(f.text, open_b) < w)
                    continue;
                types.insert(f.text.substr(n, ne - n));
            }
        for (const std::string &t : types)
            tables_of(t, field, src, depth, &r);
        return r;
    }
    // An element without a field, such as names[i]: the index is not worked out, so all the leaves
    // of the table are possible slots.
    if (b > 0 && b < e.size() && e[b] == '[') {
        const Source *in;
        size_t open;
        std::string type;
        if (find_array(head, src, at, &in, &open, &type))
            table_leaves(*in, open, -1, "", depth, &r);
        return r;
    }
    // The call must be the whole expression. Something like "f(x) + 1" would have other values
    // than f returns, so it gives nothing and is reported as unknown.
    if (b > 0 && b < e.size() && e[b] == '(' && skip_group(e, b) == e.size()) {
        // what the function returns
        static std::map<std::string, std::vector<int>> memo;
        auto known = memo.find(head);
        if (known != memo.end())
            return {known->second, ""};
        // The empty entry must be stored before the bodies are read: it is what an inner call to
        // the same function finds, in place of starting the search over.
        memo[head] = {}; // a function that calls itself
        for (const Source &f : sources())
            for (size_t def : word_at(f.text, head)) {
                size_t po = f.text.find_first_not_of(" \t", def + head.size());
                if (po == std::string::npos || f.text[po] != '(')
                    continue;
                size_t body = f.text.find_first_not_of(" \t\n", skip_group(f.text, po));
                if (body == std::string::npos || f.text[body] != '{')
                    continue;
                size_t end = skip_group(f.text, body);
                for (size_t ret : word_at(f.text, "return", body, end)) {
                    size_t semi = f.text.find(';', ret);
                    for (int n : reach(f.text.substr(ret + 6, semi - ret - 6), f, ret, depth + 1).slots)
                        r.slots.push_back(n);
                }
            }
        memo[head] = r.slots;
    }
    return r;
}

// Every slot the code reads, with a place that reads it; `unknown` gets each call whose
// slot number the scan cannot follow.
std::map<int, std::string> slots_read(std::vector<std::string> *unknown = nullptr)
{
    std::map<int, std::string> slots;
    auto add = [&](int n, const Source &src, size_t at) {
        // emplace keeps the first place found for a slot, so a failure names one reader of it and
        // later ones are ignored.
        slots.emplace(n, src.path + ":" + std::to_string(line_of(src, at)));
    };
    // The work still to do. With "void label(int slot) { msg_text(slot); }" the scan of msg_text
    // adds label at place 0, and a call label(409) then gives 409.
    std::set<Sink> done, todo = {{"msg_text", 0, ""}, {"msg_format", 0, ""}};
    while (!todo.empty()) {
        Sink sink = *todo.begin();
        todo.erase(todo.begin());
        // Marked before its calls are scanned, so a wrapper that calls itself, or two that call
        // each other, is not put back and the loop ends.
        done.insert(sink);
        for (const Source &src : sources()) {
            if (!sink.file.empty() && sink.file != src.path)
                continue;
            const std::string &s = src.text;
            for (size_t at = s.find(sink.name + "("); at != std::string::npos; at = s.find(sink.name + "(", at + 1)) {
                // The end of a longer name, or a member function of some object, is not the
                // function that is meant.
                if (at > 0 && (ident_char(s[at - 1]) || s[at - 1] == '.' || s[at - 1] == '>'))
                    continue;
                std::vector<std::string> args = parts(s, at + sink.name.size());
                // Too few arguments for the one wanted: an overload, or a default left to the
                // declaration. There is no expression to follow.
                if ((int)args.size() <= sink.arg)
                    continue;
                const std::string &e = args[(size_t)sink.arg];
                // the declaration or definition itself
                size_t sp = e.find_last_of(" *&");
                // "int slot" and "const char *text" end in a name after a blank, star or ampersand
                // and hold none of the marks of an expression, so they are parameters being
                // declared.
                if (sp != std::string::npos && is_ident(e.substr(sp + 1)) && e.find_first_of("?:()[].") == std::string::npos &&
                    e.find("->") == std::string::npos)
                    continue;
                // a text handed to an overload that takes one, not a slot number
                if (e == "int" || e.find('"') != std::string::npos || e.find("msg_text(") != std::string::npos ||
                    e == "nullptr" || (is_ident(e) && word_at(s, "char *" + e, at > 3000 ? at - 3000 : 0, at).size()))
                    continue;
                Reach r = reach(e, src, at, 0);
                for (int n : r.slots)
                    add(n, src, at);
                if (!r.param.empty()) {
                    Sink outer = enclosing_parameter(src, at, r.param);
                    if (!done.count(outer))
                        todo.insert(outer);
                } else if (r.slots.empty() && unknown) {
                    unknown->push_back(src.path + ":" + std::to_string(line_of(src, at)) + " " + sink.name + "(" + e + ")");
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
                // A label counts only when the number fills the whole literal, so "#12" does and
                // "#12 more" does not. SUB has its number bare and needs no closing quote.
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
            // The name decides, in any case of letters: an array with "slot" in it is taken to
            // hold message slots, unless it also speaks of cursors.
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
            // The list grows while it is walked, as the parts of a nested group are added at its
            // end. Hence the index in place of an iterator, and p is not to be used once something
            // has been added, since the list may have moved.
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
    // False when the variable is unset, the file cannot be opened or the parse fails. The text
    // goes into the one table of the process, so each lookup reads the language loaded last.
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
    // Null and empty count as missing too. "#12", "# 13" and a lone "#" give true, while "#2
    // pencil" is a real text because something other than digits follows.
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

// Paths below the directory named by VARONTE_BIN.
const char *const languages[] = {"vt-msgs", "locales/vt-msgs.en", "locales/vt-msgs.it"};

} // namespace

TEST(SuiteTexts, EverySlotTheCodeReadsHasTextInEveryLanguage)
{
    std::vector<std::string> unknown;
    std::map<int, std::string> slots = slots_read(&unknown);
    // A floor for the scan itself: if the sources were not found or a pattern stopped matching,
    // the loops below would have nothing to check and would pass.
    ASSERT_GT(slots.size(), 300u);
    // the scan reaches the ways the code names slots: literal, choice, named, wrapper, array
    // (18), a table's field (a paint mode's name), a local set in a switch or through a
    // pointer (198, 131), what a function returns (846, 793)
    for (int n : {409, 410, 413, 417, 383, 423, 197, 352, 606, 600, 304, 518, 18, 355, 198, 131, 846, 793, 968})
        EXPECT_TRUE(slots.count(n)) << "the scan misses slot " << n;
    // Every call's slot number is followed to its numbers; those that read "#n" labels of the
    // tables are checked below through the labels themselves.
    for (const std::string &u : unknown)
        if (u.find("libs/xw/xw_menu.cpp") == std::string::npos && u.find("shape_status.cpp") == std::string::npos)
            ADD_FAILURE() << "the scan cannot follow the slot read at " << u;
    for (const char *file : languages) {
        ASSERT_TRUE(load_language(file)) << file;
        for (const auto &[n, where] : slots) {
            // Stops the test before the table is indexed, as a number beyond the limit would read
            // outside it.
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
    std::vector<std::string> words;
    size_t menus = 0, toolbars = 0;
    for (const Source &src : sources()) {
        const std::string &s = src.text;
        // The blank at the end keeps out longer type names. Pointers and parameters of the type
        // are dropped further down, since a table needs a name, brackets, "=" and a brace.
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
                    // The macro's first argument is the slot of a submenu's title, written here as
                    // the label it stands for: SUB(12, m) is checked as "#12". Adding 3 to the
                    // position lands on its bracket.
                    if (rec.rfind("SUB(", 0) == 0) {
                        text = "#" + parts(s, pos + 3)[0];
                        literal = due = true;
                    } else if (!rec.empty() && rec[0] == '{') {
                        std::vector<std::string> f = parts(s, pos);
                        // Three fields are read below, so a shorter record is passed over before
                        // any of them is touched.
                        if (f.size() < 3)
                            continue;
                        // The label is the first field of a menu's record and the second of a
                        // toolbar's. Only a literal can be checked here; a label built at run time
                        // is left out.
                        const std::string &label = menu ? f[0] : f[1];
                        literal = label.size() >= 2 && label[0] == '"' && label.back() == '"';
                        if (literal)
                            text = label.substr(1, label.size() - 2);
                        if (menu) {
                            // A menu entry needs words when its third field is not 0, except for a
                            // swatch. One that needs none may have an empty label.
                            due = f[2] != "0" && !(f.size() > 1 && f[1].find("MI_SWATCH") != std::string::npos);
                        } else {
                            std::string kind = f[0];
                            // A kind given by name is replaced with the text of its declaration up
                            // to the semicolon, so that the TB_ names inside it can be found by
                            // the searches below.
                            if (is_ident(kind)) { // a named description: constexpr uint32_t TEXT = XwToolbarDesc(TB_TEXT)
                                size_t d = s.find(" " + kind + " = ");
                                if (d != std::string::npos)
                                    kind = s.substr(d, s.find(';', d) - d);
                            }
                            due = kind.find("TB_TEXT") != std::string::npos || kind.find("TB_CHECK") != std::string::npos;
                            // In a toolbar, literals of kinds other than text, check box and label
                            // are dropped, as they are not held to be words for the user.
                            literal = literal && (due || kind.find("TB_LABEL") != std::string::npos);
                        }
                    }
                    if (literal)
                        labels.push_back({where, text, due});
                    // a word written into a toolbar's button reads the same in every language
                    if (literal && due && !menu && text.size() > 1 && text[0] != '#' &&
                        std::count_if(text.begin(), text.end(), [](char c) { return isalpha((unsigned char)c); }) > 1)
                        words.push_back(where + " \"" + text + "\"");
                }
            }
        }
    }
    // As with the slots, these floors keep the test from passing on an empty list when the pattern
    // for tables no longer matches.
    ASSERT_GT(menus, 40u);
    ASSERT_GT(toolbars, 5u);
    // the walk reaches the tables of every tool, not only the workstation's menus
    for (const char *in : {"object_tool.cpp", "object_panels.cpp", "sep_tool.cpp", "sep_screens.cpp", "cwwin.cpp",
                           "menus.cpp", "toolbar.cpp", "curve_window.cpp"})
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](const Label &l) { return l.where.find(in) != std::string::npos; }))
            << "no label found in " << in;
    for (const std::string &w : words)
        // the toolkit's demonstration, and the drop-watcher's two buttons whose words are the system's own
        if (w.find("xwdemo.cpp") == std::string::npos && w.find("\"Send image\"") == std::string::npos &&
            w.find("\"Start\"") == std::string::npos)
            ADD_FAILURE() << w << " is a text button's word outside the messages";
    for (const char *file : languages) {
        ASSERT_TRUE(load_language(file)) << file;
        for (const Label &l : labels) {
            // Labels go through the toolkit's own conversion under each language, so the test
            // judges what is shown and not only whether the slot is filled.
            const char *shown = XwLabelText(l.text.c_str());
            if (!l.due && l.text.empty())
                continue; // a separator
            EXPECT_FALSE(reads_as_slot(shown)) << file << ": " << l.where << " shows \"" << shown << "\" for \"" << l.text << "\"";
        }
    }
}

// A file dialog's type list describes the suite's designs in the user's language: the
// description of every {description, "*.dzn"} type a dialog is given comes from the messages,
// and it reads differently in each shipped language.
TEST(SuiteTexts, TheDesignFileTypeIsDescribedInTheUsersLanguage)
{
    std::vector<std::string> found, literal;
    for (const Source &src : sources()) {
        const std::string &s = src.text;
        for (size_t at = s.find("\"*.dzn\""); at != std::string::npos; at = s.find("\"*.dzn\"", at + 1)) {
            // The nearest brace before the pattern opens the record it stands in; exactly two
            // parts with the pattern second make it a file type.
            size_t open = s.rfind('{', at);
            if (open == std::string::npos)
                continue;
            std::vector<std::string> f = parts(s, open);
            if (f.size() != 2 || f[1] != "\"*.dzn\"")
                continue; // not a file type: a format's record, a pattern list
            // The source text of the description is kept at the end of the string, because the
            // second half of the test reads the slot number back out of it.
            const std::string where = src.path + ":" + std::to_string(line_of(src, at)) + " " + f[0];
            found.push_back(where);
            if (!f[0].empty() && f[0][0] == '"')
                literal.push_back(where);
        }
    }
    EXPECT_FALSE(found.empty()) << "no design file type found";
    for (const std::string &w : literal)
        ADD_FAILURE() << w << ": a design file type described by a literal, the same in every language";
    std::set<std::string> texts;
    for (const std::string &w : found) {
        size_t call = w.find("msg_text(");
        if (call == std::string::npos)
            continue;
        // 9 is the length of "msg_text(", so the conversion begins at the argument and stops at
        // the bracket after its digits.
        const int n = atoi(w.c_str() + call + 9);
        // Emptied for each file type, so that texts of an earlier one cannot make up the two that
        // are expected.
        texts.clear();
        for (const char *file : languages) {
            if (strcmp(file, "locales/vt-msgs.en") == 0)
                continue; // made from vt-msgs
            ASSERT_TRUE(load_language(file)) << file;
            EXPECT_FALSE(reads_as_slot(msg_table[n])) << file << ": slot " << n << " (" << w << ")";
            texts.insert(msg_table[n]);
        }
        // Two files remain after the skip, and the set merges equal texts. A size of 1 therefore
        // means that both languages show the same description.
        EXPECT_EQ(texts.size(), 2u) << w << ": one text in both languages";
    }
}
