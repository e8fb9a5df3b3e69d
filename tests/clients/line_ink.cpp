// Measures a line of text on the screen: the width that XmbTextEscapement
// gives for the line in a font set of the locale, and the columns of a
// window that hold ink (pixels of another colour than the window's corner)
// within its top rows.  Writes the window's picture as a PPM file.
//
//   line_ink WINDOW_ID TOP_ROWS "BASE FONT NAMES" TEXT_HEX PICTURE.ppm
// prints "escapement: N", "last: N" (the escapement of the last character)
// and "ink: FIRST LAST" (columns; "ink: none").  Runs in the locale
// (lcbig5hk-run), so that the font set is the locale's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string from_hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += static_cast<char>(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return out;
}

int last_char_start(const std::string& mb) {
    int start = 0;
    for (int i = 0; i < static_cast<int>(mb.size());) {
        start = i;
        i += static_cast<unsigned char>(mb[i]) >= 0x81 ? 2 : 1;
    }
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: line_ink WINDOW_ID TOP_ROWS BASE_FONT_NAMES TEXT_HEX PICTURE.ppm\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 1;
    char** missing = nullptr;
    int missing_count = 0;
    char* def_string = nullptr;
    XFontSet fs = XCreateFontSet(dpy, argv[3], &missing, &missing_count, &def_string);
    if (fs == nullptr || missing_count > 0) {
        std::fprintf(stderr, "line_ink: no font set (%d charsets missing)\n", missing_count);
        return 1;
    }
    const std::string mb = from_hex(argv[4]);
    const int start = last_char_start(mb);
    std::printf("escapement: %d\n", XmbTextEscapement(fs, mb.data(), static_cast<int>(mb.size())));
    std::printf("last: %d\n", XmbTextEscapement(fs, mb.data() + start, static_cast<int>(mb.size()) - start));

    const Window window = std::strtoul(argv[1], nullptr, 0);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, window, &a)) return 1;
    XImage* image = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    const unsigned long background = XGetPixel(image, 0, 0);
    const int rows = std::min(std::atoi(argv[2]), a.height);
    int first = -1, last = -1;
    for (int x = 0; x < a.width; ++x)
        for (int y = 0; y < rows; ++y)
            if (XGetPixel(image, x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    if (first < 0) std::printf("ink: none\n");
    else std::printf("ink: %d %d\n", first, last);

    if (FILE* ppm = std::fopen(argv[5], "wb")) {
        std::fprintf(ppm, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                              static_cast<unsigned char>(p)};
                std::fwrite(rgb, 1, 3, ppm);
            }
        std::fclose(ppm);
    }
    XDestroyImage(image);
    XFreeFontSet(dpy, fs);
    XCloseDisplay(dpy);
    return 0;
}
