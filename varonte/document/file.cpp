/*
 * Wraps the open and save dialogs, turns error numbers into user text, and copies or moves files
 * on disk. Failures travel through errno: the copy and move helpers leave the cause there, and
 * file_error_box reads it on entry, so a caller must show the box before making another call that
 * may change errno. A move tries a rename first and falls back on the copy between file systems.
 * Reads, writes and renames go through file_io, while opening, closing and unlinking call the
 * system directly.
 */
#include "varonte/document/file.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/document/file_dialog.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

FileIo file_io = {::read, ::write, ::rename};

int file_open_dialog(const char *title, char *path, size_t path_size, const char *start_folder, int options,
                     const UfxFileType *types, uint8_t *state)
{
    // The calls with 10 and 11 bracket the dialog; the result is held in r so that the second also
    // runs after a cancel.
    status_bar_proc(10);
    int r = ufx_open_file_dialog(title, path, path_size, start_folder, options, types, state);
    status_bar_proc(11);
    return r;
}

int file_save_dialog(const char *title, char *path, size_t path_size, int *format, int *option,
                     const char *start_folder, const char *text, const UfxFileType *types)
{
    status_bar_proc(10);
    int r = ufx_save_file_dialog(title, path, path_size, format, option, start_folder, text, types);
    status_bar_proc(11);
    return r;
}

const UfxFileType *file_design_types()
{
    // Static because the caller keeps a pointer to it. It is refilled on each call so the
    // description follows the current message text, and the null entry ends the list.
    static UfxFileType types[2];
    types[0] = {msg_text(998), "*.dzn"};
    types[1] = {nullptr, nullptr};
    return types;
}

int file_confirm_overwrite(const char *path)
{
    struct stat st;
    // lstat looks at the name itself, so a link whose destination is gone still counts as existing
    // and is asked about.
    if (!path || lstat(path, &st) != 0)
        return 1;
    if (ui_main_window())
        XwBeep(0, 200);
    // The question names the file as the user sees it, above the text of either language.
    const std::string text = sys_path_name_text(path, SYS_NAME_WHOLE) + "\n" + msg_text(54);
    return alert_box('?', text.c_str(), msg_text(175), msg_text(41), nullptr) == 1 ? 1 : 0;
}

const char *file_error_text(int err)
{
    int slot;
    switch (err) {
    case 0:
    case FILE_ERR_REPORTED: return nullptr;
    case ENOMEM: slot = 198; break;
    case EACCES: slot = 45; break;
    case ENOENT: slot = 46; break;
    case ENOSPC: slot = 47; break;
    case FILE_ERR_IMAGE: slot = 48; break;
    case FILE_ERR_HEADER: slot = 49; break;
    case FILE_ERR_FORMAT: slot = 50; break;
    case FILE_ERR_COLOURS: slot = 247; break;
    case FILE_ERR_IMAGE2: slot = 690; break;
    default: {
        // strerror names every number, known or not: only a known one is the system's text.
        static char text[128];
        // The bound keeps the program's own numbers, from 3000 up, away from the system's table.
        // An unlisted 3006 gets message 51, as does a number the system doesn't know.
        const char *s = err > 0 && err < 3000 ? strerrordesc_np(err) : nullptr;
        if (!s)
            return msg_text(51);
        snprintf(text, sizeof text, "%s", s);
        return text;
    }
    }
    return msg_text(slot);
}

void file_error_box(const char *text)
{
    // Taken before any other call can overwrite it.
    int err = errno;
    if (!ui_main_window())
        return;
    if (!text)
        text = file_error_text(err);
    // Still null for error 0 and FILE_ERR_REPORTED, which end here silently.
    if (!text)
        return;
    XwBeep(0, 700);
    alert_box('e', text, msg_text(250), nullptr);
}

bool file_path_store(char *field, size_t size, const char *path)
{
    // The size includes the terminator: a field of 8 takes 7 characters and refuses 8.
    if (strlen(path) >= size) {
        file_error_box(msg_path_too_long(path, size).c_str());
        return false;
    }
    copy_text(field, size, path);
    return true;
}

// Source and target are one file (one path spelt twice, a link): copying or
// moving would delete the data before reading it.
static bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    // Device and inode together identify a file. If either stat fails, as for a target that
    // doesn't exist yet, the answer is false.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static void remove_target(const char *target)
{
    // unlink may set errno itself; the caller still needs the error that ended the copy.
    int e = errno;
    unlink(target);
    errno = e;
}

int file_copy_progress(const char *title, const char *source, const char *target)
{
    struct stat st;
    if (!source || !target || stat(source, &st) != 0)
        return 1;
    if (same_file(source, target)) {
        errno = EINVAL;
        return 1;
    }
    if (unlink(target) != 0 && errno != ENOENT)
        return 1;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 1;
    // Created anew: a link planted under the target name is not followed.
    int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return 1;
    }
    std::vector<char> buf(256 * 1024);
    // The size only scales the progress; the loop runs until read returns 0.
    uint64_t total = uint64_t(st.st_size), done = 0;
    bool ok = true;
    if (title)
        ui_progress(title, -100);
    for (;;) {
        ssize_t n = file_io.read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A write may take less than asked: if 200000 of 262144 bytes go out, the next pass writes
        // the remaining 62144 from that offset.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = file_io.write(out, buf.data() + off, size_t(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno, so one is supplied for the error text.
                if (w == 0)
                    errno = ENOSPC;
                ok = false;
                break;
            }
            off += w;
        }
        // The break above leaves only the inner loop.
        if (!ok)
            break;
        done += uint64_t(n);
        // An empty total would divide by zero. 262144 of 1048576 bytes shows 25.
        if (title)
            ui_progress_step(total ? int(done * 100 / total) : 100);
    }
    int e = errno;
    close(in);
    // close can report a delayed write error, which fails the copy too, but an earlier error keeps
    // precedence.
    if (close(out) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (title)
        ui_progress_end();
    if (!ok) {
        errno = e;
        remove_target(target);
        return 1;
    }
    return 0;
}

int file_move(const char *title, const char *source, const char *target)
{
    if (!source || !target) {
        errno = EINVAL;
        return -1;
    }
    if (same_file(source, target)) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (lstat(target, &st) == 0 && unlink(target) != 0)
        return -1;
    int r = file_io.rename(source, target);
    // Only EXDEV leads on to the copy; other failures return with rename's errno intact.
    if (r == 0 || errno != EXDEV)
        return r;
    // Another file system: the source goes only after a complete copy.
    r = file_copy_progress(title, source, target);
    if (r != 0)
        return r;
    // If this fails, the result is -1 and both files remain, the copy being complete.
    return unlink(source);
}
