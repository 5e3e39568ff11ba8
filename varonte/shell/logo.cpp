// The start-up logo "Varonte.logo" beside the program: shown centred for five seconds
// or until a click.
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum { LOGO_MAGIC = 0x635C, LOGO_MAX_W = 512, LOGO_MAX_H = 350, LOGO_TIMER = 85 };

// Both are set by request 3 and cleared by request 4 of app_splash_proc(). A non-null window means
// the logo is up, and a second request 3 is ignored.
XwWin *logo_window;
uint32_t *logo_image;

// A click, the timer and a close all end in request 4, the one place that takes the logo down.
int logo_cb(int type)
{
    switch (type) {
    case EV_EXPOSE:
        if (XwCurrentEvent.value == 0 && logo_image) {
            XwPush(logo_window);
            XwPutImage(0, 0, 0, 0, XwImageWidth(logo_image), XwImageHeight(logo_image), logo_image);
            XwPop();
        }
        return EV_EXPOSE;
    case EV_SELECT:
    case EV_TIMER:
    case EV_KILLWIN:
        app_splash_proc(4);
        return 0;
    default:
        return type;
    }
}

} // namespace

// Expects four 16-bit words (width, height, colour count, magic), then three bytes per colour and
// a 16-bit colour index per pixel. On success the caller owns *pixels and must free() it; on
// failure *pixels is null and the sizes are not set.
int app_logo_decode(const uint8_t *data, size_t size, int *width, int *height, uint32_t **pixels)
{
    *pixels = nullptr;
    if (size < 8)
        return 0;
    uint16_t h[4];
    for (int i = 0; i < 4; i++)
        h[i] = get_u16le(data + 2 * i);
    // A header in the other byte order shows its magic as 0x5C63; swapping all four words brings
    // back 0x635C and the sizes with it.
    if (h[3] != LOGO_MAGIC)
        for (uint16_t &v : h)
            v = bytes_swap16(v);
    int w = h[0], ht = h[1], colours = h[2];
    if (h[3] != LOGO_MAGIC || w == 0 || ht == 0 || w > LOGO_MAX_W || ht > LOGO_MAX_H)
        return 0;
    // For 100 by 50 pixels and 256 colours: 8 + 768 + 10000 = 10776 bytes.
    size_t need = 8 + size_t(colours) * 3 + size_t(w) * ht * 2;
    if (size < need) // a short file shows nothing rather than rows of garbage
        return 0;
    const uint8_t *pal = data + 8;
    const uint8_t *rows = pal + size_t(colours) * 3;
    auto *px = static_cast<uint32_t *>(malloc(size_t(w) * ht * sizeof(uint32_t)));
    if (!px)
        return 0;
    for (size_t i = 0; i < size_t(w) * ht; i++) {
        unsigned k = get_u16le(rows + 2 * i);
        // An index past the palette becomes black instead of reading beyond it.
        px[i] = k < unsigned(colours) ? uint32_t(pal[3 * k] << 16 | pal[3 * k + 1] << 8 | pal[3 * k + 2]) : 0;
    }
    *width = w;
    *height = ht;
    *pixels = px;
    return 1;
}

int app_splash_proc(int request)
{
    switch (request) {
    case 3: {
        if (logo_window)
            return 0;
        std::string path = std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) + "/Varonte.logo";
        std::vector<uint8_t> data;
        // The limit is the largest file the decoder can accept: 8 + 196605 + 358400 bytes.
        if (!file_read_all(path.c_str(), 8 + 65535 * 3 + LOGO_MAX_W * LOGO_MAX_H * 2, &data))
            return 0;
        int w, h;
        uint32_t *px;
        if (!app_logo_decode(data.data(), data.size(), &w, &h, &px))
            return 0;
        logo_image = XwCreateImage(w, h);
        if (!logo_image) {
            free(px);
            return 0;
        }
        // Copied because the two buffers are released differently: the image by XwDestroyImage(),
        // px by free().
        for (int i = 0; i < w * h; i++)
            logo_image[i] = px[i];
        free(px);
        logo_window = XwCreateWindow(-256, (XwScreenWidth - w) / 2, (XwScreenHeight - h) / 2, w, h, logo_cb);
        if (!logo_window) {
            XwDestroyImage(logo_image);
            logo_image = nullptr;
            return 0;
        }
        // After 5000 ms the timer reaches logo_cb(), which closes the logo.
        XwSetTimer(logo_window, LOGO_TIMER, 5000);
        XwShowWindow(logo_window, 1);
        return 0;
    }
    case 4:
        // Window and image are tested separately and nulled, so a repeated request does nothing.
        // The window goes first because its expose handler draws from the image.
        if (logo_window) {
            XwSetTimer(logo_window, LOGO_TIMER, 0);
            XwDestroyWindow(logo_window);
            logo_window = nullptr;
        }
        if (logo_image) {
            XwDestroyImage(logo_image);
            logo_image = nullptr;
        }
        return 0;
    case 5:
    case 6:
        if (logo_window && logo_image) {
            XwPush(logo_window);
            XwPutImage(0, 0, 0, 0, XwImageWidth(logo_image), XwImageHeight(logo_image), logo_image);
            XwPop();
        }
        return 0;
    default:
        return 0;
    }
}
