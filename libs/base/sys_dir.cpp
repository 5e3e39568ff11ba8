// Directory listings, folder trees and the places of the file dialogs.
#include "libs/base/sys.h"
#include "libs/base/sys_volumes.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Sort code of the latest sys_list_dir call on any thread, kept because sys_dir_compare has no
// parameter for one.
std::atomic<int> last_sort{0};

// The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
// which it need not accept.
int lower(unsigned char c)
{
    return tolower(c);
}

// At a '*' the rest of the pattern is tried at each remaining position of the name: for "a*c" and
// "abc", "c" fails at "b", then matches at "c".
bool match_here(const char *p, const char *n)
{
    for (;; p++, n++) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            if (!*p)
                return true;
            for (; *n; n++)
                if (match_here(p, n))
                    return true;
            // What follows the stars starts with a character that has to be matched, so an
            // exhausted name cannot match.
            return false;
        }
        if (!*n)
            return !*p;
        if (*p != '?' && lower(*p) != lower(*n))
            return false;
    }
}

} // namespace

bool sys_wildcard_match(const char *pattern, const char *name)
{
    if (strcmp(pattern, "*.*") == 0)
        return true;
    // A trailing ".*" also matches a name without an extension, as the original system does.
    size_t pl = strlen(pattern);
    if (pl >= 2 && strcmp(pattern + pl - 2, ".*") == 0 && !strchr(name, '.')) {
        std::string stem(pattern, pl - 2);
        if (match_here(stem.c_str(), name))
            return true;
    }
    return match_here(pattern, name);
}

bool dir_entry_set(DirEntry *e, const char *name, uint32_t size, uint32_t time)
{
    if (strlen(name) >= sizeof e->name)
        return false;
    memset(e->name, 0, sizeof e->name);
    memcpy(e->name, name, strlen(name));
    e->size = size;
    e->time = time;
    return true;
}

// Name takes bytes 0-39, size 40-43, time 44-47. The reader has to pass the same byte order in
// big.
void dir_entry_write(const DirEntry *e, uint8_t out[48], bool big)
{
    put_text(out, 40, e->name);
    put_u32(out + 40, e->size, big);
    put_u32(out + 44, e->time, big);
}

void dir_entry_read(const uint8_t in[48], DirEntry *e, bool big)
{
    get_text(in, 40, e->name);
    e->size = get_u32(in + 40, big);
    e->time = get_u32(in + 44, big);
}

// Name wins over time and time over size when several bits are set. With none of the three, all
// entries compare equal, reversed or not.
int sys_dir_compare_by(const DirItem *a, const DirItem *b, int sort)
{
    int r = 0;
    if (sort & SYS_SORT_NAME) {
        r = strcasecmp(a->name.c_str(), b->name.c_str());
    } else if (sort & SYS_SORT_TIME) {
        r = a->time < b->time ? -1 : a->time > b->time;
    } else if (sort & SYS_SORT_SIZE) {
        r = a->size < b->size ? -1 : a->size > b->size;
    }
    return (sort & SYS_SORT_REVERSE) ? -r : r;
}

int sys_dir_compare(const DirItem *a, const DirItem *b)
{
    return sys_dir_compare_by(a, b, last_sort.load());
}

// Reads the folder once per pattern, so a name that fits two patterns is listed twice. A folder
// that cannot be opened adds no matches.
std::vector<DirItem> sys_list_dir(const char *folder, const char *patterns, uint32_t flags, int sort)
{
    last_sort.store(sort);
    std::string dir = folder && *folder ? folder : ".";
    bool folders = flags & SYS_LIST_FOLDERS;
    bool dotnames = flags & SYS_LIST_DOTNAMES;
    // Uses the captured sort rather than last_sort, so a listing started on another thread cannot
    // change the order in mid-sort.
    auto less = [sort](const DirItem &a, const DirItem &b) { return sys_dir_compare_by(&a, &b, sort) < 0; };

    std::vector<std::string> pats;
    {
        std::string all = patterns ? patterns : "*";
        if (all.size() > 1011)
            all.resize(1011);
        size_t start = 0;
        // Running i up to all.size() itself flushes the last pattern. Empty pieces are dropped:
        // "*.c||*.h" gives two patterns, "" gives none.
        for (size_t i = 0; i <= all.size() && pats.size() < 61; i++) {
            if (i == all.size() || all[i] == '|' || all[i] == ',') {
                if (i > start)
                    pats.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        }
    }

    std::vector<DirItem> list;
    uint64_t total = 0;
    for (const std::string &pat : pats) {
        size_t first = list.size();
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (struct dirent *de = readdir(d)) {
            const char *name = de->d_name;
            if (strcmp(name, "..") == 0 || !sys_wildcard_match(pat.c_str(), name))
                continue;
            // Looked up in the open folder: the folder's path may be as long as the system allows.
            struct stat st;
            if (fstatat(dirfd(d), name, &st, 0) != 0)
                continue;
            bool is_dir = S_ISDIR(st.st_mode);
            // Counted before the folder and dot-name filters, so the total covers files that are
            // not listed, hidden ones too.
            if (!is_dir)
                total += uint64_t(st.st_size);
            if (!folders) {
                if (is_dir || (name[0] == '.' && !dotnames))
                    continue;
            } else {
                if (!is_dir || strcmp(name, ".") == 0)
                    continue;
                // Folder mode keeps ".a" (two characters) and "..a" but skips ".abc" unless dot
                // names are asked for.
                if (name[0] == '.' && !(name[1] == '.' || strlen(name) == 2 || dotnames))
                    continue;
            }
            DirItem e;
            e.name = name;
            e.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
            e.time = uint32_t(st.st_mtime);
            list.push_back(std::move(e));
        }
        closedir(d);
        // Sorts just this pattern's share, so "*.c|*.h" yields sorted .c names followed by sorted
        // .h names. SYS_SORT_WHOLE mixes them in one order below.
        if (sort && !(sort & SYS_SORT_WHOLE))
            std::sort(list.begin() + long(first), list.end(), less);
    }
    if (sort && (sort & SYS_SORT_WHOLE))
        std::sort(list.begin(), list.end(), less);
    if (folders) {
        std::vector<DirItem> head;
        if (flags & SYS_LIST_TOTAL) {
            // Whole kilobytes, rounded down: 2047 bytes become 1.
            uint64_t kb = total / 1024;
            head.push_back({".", kb > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(kb), 0});
        }
        head.push_back({"..", 0, 0});
        // Inserted after sorting, so these entries stay in front whatever the order.
        list.insert(list.begin(), head.begin(), head.end());
    }
    return list;
}

// Folder trees.

namespace {

// Children share one block, so their subtrees are emptied first and the block is freed once. A
// second call does nothing.
void free_children(DirTreeNode *node)
{
    if (!node->children)
        return;
    for (int i = 0; i < node->child_count; i++)
        free_children(&node->children[i]);
    free(node->children);
    node->children = nullptr;
    node->child_count = 0;
}

} // namespace

// Replaces the node's children with a fresh listing and leaves the node closed. Earlier pointers
// to its descendants, such as those from dirtree_collect, are invalid afterwards.
void dirtree_expand(DirTreeNode *node)
{
    const std::vector<DirItem> list = sys_list_dir(node->path, "*", SYS_LIST_FOLDERS, SYS_SORT_NAME);
    free_children(node);
    node->open = 0;
    std::vector<DirTreeNode> kids;
    for (size_t i = 0; i < list.size() && kids.size() < 32767; i++) {
        if (list[i].name == "..")
            continue;
        DirTreeNode c{};
        int len = snprintf(c.path, sizeof c.path, "%s/%s", node->path, list[i].name.c_str());
        if (len < 0 || size_t(len) >= sizeof c.path)
            continue; // a path that does not fit would name another folder
        // Each level adds at least two characters to a path of at most 252, so below a root of
        // depth 0 this cannot wrap to 0, which dirtree_free takes for the root.
        c.depth = uint8_t(node->depth + 1);
        kids.push_back(c);
    }
    if (kids.empty())
        return;
    node->children = static_cast<DirTreeNode *>(calloc(kids.size(), sizeof(DirTreeNode)));
    if (!node->children)
        return;
    for (size_t i = 0; i < kids.size(); i++) {
        node->children[i] = kids[i];
        char *slash = strrchr(node->children[i].path, '/');
        // name points into the node's own path, so it is set after the copy into the final block;
        // a pointer into kids would dangle.
        node->children[i].name = slash ? slash + 1 : node->children[i].path;
    }
    node->child_count = int16_t(kids.size());
}

// Loads two levels, so child_count of a first-level folder already tells whether subfolders were
// found. Returns null for a null or overlong path or when memory runs out.
DirTreeNode *dirtree_open(const char *path)
{
    if (!path || strlen(path) >= sizeof(DirTreeNode::path))
        return nullptr;
    DirTreeNode *root = static_cast<DirTreeNode *>(calloc(1, sizeof(DirTreeNode)));
    if (!root)
        return nullptr;
    copy_text(root->path, sizeof root->path, path);
    root->name = root->path;
    dirtree_expand(root);
    for (int i = 0; i < root->child_count; i++)
        dirtree_expand(&root->children[i]);
    // Needed here because dirtree_expand leaves the node closed.
    root->open = 1;
    return root;
}

// Lists the visible rows below node, each folder before its open content: open A holding A1, then
// B, gives A, A1, B. The caller provides an out with room for all of them.
int dirtree_collect(DirTreeNode *node, DirTreeNode **out)
{
    int n = 0;
    for (int i = 0; i < node->child_count; i++) {
        DirTreeNode *c = &node->children[i];
        out[n++] = c;
        if (c->open)
            n += dirtree_collect(c, out + n);
    }
    return n;
}

void dirtree_clear_marks(DirTreeNode *node)
{
    node->mark = 0;
    for (int i = 0; i < node->child_count; i++)
        dirtree_clear_marks(&node->children[i]);
}

int dirtree_is_marked(const DirTreeNode *node)
{
    if (node->mark)
        return 1;
    for (int i = 0; i < node->child_count; i++)
        if (dirtree_is_marked(&node->children[i]))
            return 1;
    return 0;
}

// Only the root has an allocation of its own. A deeper node lies inside its parent's block, so for
// it just the subtree is released.
void dirtree_free(DirTreeNode *node)
{
    if (!node)
        return;
    free_children(node);
    if (node->depth == 0)
        free(node);
}

// Places.

namespace {

// One table shared by all calls: sys_volume_list_from clears and refills it, so a returned pointer
// shows the newest list and is not to be freed.
VolumeEntry places[SYS_MAX_PLACES];

// Appends at n and advances it. A full table or a path that does not fit returns false and leaves
// n as it was.
bool add_place(int &n, const char *label, const char *path, const char *host)
{
    if (n >= SYS_MAX_PLACES || strlen(path) >= sizeof places[0].path)
        return false;
    VolumeEntry &v = places[n++];
    copy_text(v.label, sizeof v.label, label);
    copy_text(v.path, sizeof v.path, path);
    copy_text(v.host, sizeof v.host, host ? host : "");
    return true;
}

bool is_network_type(const char *type)
{
    return strcmp(type, "nfs") == 0 || strcmp(type, "nfs4") == 0 || strcmp(type, "smbfs") == 0 ||
           strcmp(type, "cifs") == 0 || strcmp(type, "smb3") == 0;
}

// Undoes the octal escapes of mount-table fields ("\040" for a blank).
std::string unescape(const char *s)
{
    std::string out;
    for (; *s; s++) {
        // The first digit stops at 3 so the value fits a byte: "\377" is 3*64+7*8+7 = 255, "\040"
        // is 32.
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
            out += char((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
            s += 3;
        } else {
            out += *s;
        }
    }
    return out;
}

} // namespace

int sys_volume_compare(const VolumeEntry *a, const VolumeEntry *b)
{
    return strcmp(a->label, b->label);
}

// Fills places in a fixed order: three personal folders, local disks as mounted, network mounts by
// label, then the rfstab lines. Once 50 are in, later ones are dropped. A null path skips its
// table.
VolumeEntry *sys_volume_list_from(const char *mounts_path, const char *rfstab_path, int *count)
{
    memset(places, 0, sizeof places);
    int n = 0;
    add_place(n, "LOCAL", sys_special_folder(SYS_FOLDER_PROFILE), "");
    add_place(n, "DOCUMENTS", sys_special_folder(SYS_FOLDER_DOCUMENTS), "");
    add_place(n, "DESKTOP", sys_special_folder(SYS_FOLDER_DESKTOP), "");

    if (FILE *f = mounts_path ? fopen(mounts_path, "re") : nullptr) {
        char line[1024];
        // Duplicate checks start here, so a mount on one of the three personal folders is still
        // listed.
        int local_first = n;
        std::vector<VolumeEntry> net;
        while (fgets(line, sizeof line, f)) {
            char dev[256], mnt[256], type[64];
            if (sscanf(line, "%255s %255s %63s", dev, mnt, type) != 3)
                continue;
            std::string mount = unescape(mnt);
            if (is_network_type(type)) {
                std::string d = unescape(dev), host;
                // "//server/share" and "server:/export" both give "server".
                if (d.rfind("//", 0) == 0)
                    host = d.substr(2, d.find('/', 2) == std::string::npos ? std::string::npos : d.find('/', 2) - 2);
                else if (d.find(':') != std::string::npos)
                    host = d.substr(0, d.find(':'));
                VolumeEntry v{};
                // "/mnt/data" becomes "MNT/DATA:".
                std::string label = mount.size() > 1 ? mount.substr(1) : mount;
                for (char &c : label)
                    c = char(toupper(static_cast<unsigned char>(c)));
                label += ':';
                if (mount.size() >= sizeof v.path)
                    continue;
                copy_text(v.label, sizeof v.label, label.c_str());
                copy_text(v.path, sizeof v.path, mount.c_str());
                copy_text(v.host, sizeof v.host, host.c_str());
                net.push_back(v);
            } else if (strncmp(dev, "/dev/", 5) == 0 && strncmp(dev, "/dev/loop", 9) != 0) {
                // A local file system with a medium, in place of a drive letter.
                const char *base = strrchr(mount.c_str(), '/');
                std::string name = mount == "/" ? "/" : std::string(base ? base + 1 : mount.c_str());
                // "/dev/sda1" on "/media/usb" reads "usb (sda1)".
                std::string label = name + " (" + (dev + 5) + ")";
                bool dup = false;
                for (int i = local_first; i < n; i++)
                    dup = dup || strcmp(places[i].path, mount.c_str()) == 0;
                if (!dup)
                    add_place(n, label.c_str(), mount.c_str(), "");
            }
        }
        fclose(f);
        std::sort(net.begin(), net.end(),
                  [](const VolumeEntry &a, const VolumeEntry &b) { return sys_volume_compare(&a, &b) < 0; });
        for (const VolumeEntry &v : net)
            add_place(n, v.label, v.path, v.host);
    }

    if (FILE *f = rfstab_path ? fopen(rfstab_path, "re") : nullptr) {
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            if (line[0] == '#')
                continue;
            char a[256], b[256];
            int k = sscanf(line, "%255s %255s", a, b);
            if (k == 1)
                add_place(n, a, a, "");
            else if (k == 2)
                add_place(n, a, b, "");
        }
        fclose(f);
    }

    for (int i = 0; i < n; i++) {
        // The largest index, 49, gives 196, which still fits bits 2-7.
        places[i].flags = uint32_t(i) << 2;
        for (char *p = places[i].path; *p; p++)
            if (*p == '\\')
                *p = '/';
    }
    *count = n;
    return places;
}

namespace {
std::string mounts_table = "/proc/self/mounts", rfstab_table = "/etc/rfstab";
}

// The strings are copied, so the caller's may go; null restores the default table. Takes effect at
// the next sys_volume_list.
void sys_volume_tables(const char *mounts_path, const char *rfstab_path)
{
    mounts_table = mounts_path ? mounts_path : "/proc/self/mounts";
    rfstab_table = rfstab_path ? rfstab_path : "/etc/rfstab";
}

VolumeEntry *sys_volume_list(int *count)
{
    return sys_volume_list_from(mounts_table.c_str(), rfstab_table.c_str(), count);
}
