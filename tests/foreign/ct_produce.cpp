// Compound Text as libX11 writes it in the locale of the environment, for
// the tests that read it in zh_HK.BIG5HK.  Linked to libX11 alone and run
// without the loading layer, so that every locale is libX11's own.
//
//   ct_produce
//       Reads lines of UTF-8 text in hex pairs from standard input.  For
//       each it writes two lines:
//           mb RET HEX     XmbTextListToTextProperty of the text converted
//                          to the locale's charset (what the charset lacks
//                          dropped, as iconv -c does; text_for_locale_charset)
//           utf8 RET HEX   Xutf8TextListToTextProperty of the text as it is
//       RET is the function's result, HEX the property's bytes (nothing
//       when it failed).  The first line of output is "ready CODESET".
//   ct_produce --title mb|utf8 HEX
//       Sets the text as WM_NAME of a window, maps it, writes
//       "window 0xID" and keeps running until standard input ends.
//
// Exits 2 when the locale cannot be set or libX11 does not support it,
// 3 without a display.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "other_locales.h"

namespace t = lcbig5hk_test;

namespace {

enum class Api { mb, utf8 };

// The text property of one text, or the function's (non-zero) failure.
struct Property {
    int ret;
    XTextProperty prop{};
};

Property make_property(Display* dpy, Api api, const std::string& utf8) {
    const std::string text = api == Api::mb ? t::text_for_locale_charset(utf8, nl_langinfo(CODESET)) : utf8;
    char* list[] = {const_cast<char*>(text.c_str())};
    Property p;
    p.ret = api == Api::mb ? XmbTextListToTextProperty(dpy, list, 1, XCompoundTextStyle, &p.prop)
                           : Xutf8TextListToTextProperty(dpy, list, 1, XCompoundTextStyle, &p.prop);
    return p;
}

std::string bytes_of(const Property& p) {
    if (p.ret < 0 || p.prop.value == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(p.prop.value), p.prop.nitems);
}

int produce_all(Display* dpy) {
    std::cout << "ready " << nl_langinfo(CODESET) << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        const std::string text = t::from_hex_pairs(line);
        for (Api api : {Api::mb, Api::utf8}) {
            Property p = make_property(dpy, api, text);
            std::cout << (api == Api::mb ? "mb " : "utf8 ") << p.ret << ' ' << t::hex_pairs(bytes_of(p)) << '\n';
            if (p.prop.value) XFree(p.prop.value);
        }
        std::cout.flush();
    }
    return 0;
}

int show_title(Display* dpy, Api api, const std::string& utf8) {
    Property p = make_property(dpy, api, utf8);
    if (p.ret < 0) {
        std::fprintf(stderr, "ct_produce: the text list function failed (%d)\n", p.ret);
        return 1;
    }
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 20, 0, 0, 0);
    XSetWMName(dpy, w, &p.prop);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    std::printf("window 0x%lx\n", w);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* locale = std::setlocale(LC_ALL, "");
    if (locale == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "ct_produce: the locale %s is not %s\n", std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "",
                     locale ? "supported by libX11" : "there (LOCPATH)");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "ct_produce: cannot open the display\n");
        return 3;
    }
    int status;
    if (argc == 4 && std::strcmp(argv[1], "--title") == 0) {
        status = show_title(dpy, std::strcmp(argv[2], "utf8") == 0 ? Api::utf8 : Api::mb, t::from_hex_pairs(argv[3]));
    } else if (argc == 1) {
        status = produce_all(dpy);
    } else {
        std::fprintf(stderr, "usage: ct_produce [--title mb|utf8 HEX]\n");
        status = 2;
    }
    XCloseDisplay(dpy);
    return status;
}
