// An XIM client in the program's locale: one window and one input context
// per lookup call named on the command line (mb, wc, utf8), each window
// reading its commits with that call alone.  A commit is handed out once, to
// the first lookup call that asks for it, so the three calls can only be
// compared on the same text when each has an input context of its own that
// is typed into in turn.
//
//   xim_client [--wait SECONDS] mb|wc|utf8 ...
//
// Prints "window API ID" for each window once all are mapped, then
// "API: TEXT" (mb: bytes in hex, wc: U+XXXX code points, utf8: bytes in
// hex) for each text a key event gives, and runs until it is killed (or for
// a minute at most, so that it never outlives a test).  Exits 1 when the
// locale, the display or the input method is missing (it waits that long
// for the server of XMODIFIERS=@im=NAME, 20 s by default), 2 for bad usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

enum class Api { mb, wc, utf8 };

struct Target {
    Api api;
    const char* name;
    Window window = 0;
    XIC ic = nullptr;
    bool mapped = false;
};

std::string hex_bytes(const char* bytes, int length) {
    std::string out;
    char piece[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%s%02X", i ? " " : "", static_cast<unsigned char>(bytes[i]));
        out += piece;
    }
    return out;
}

std::string code_points(const wchar_t* chars, int length) {
    std::string out;
    char piece[16];
    for (int i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%sU+%04lX", i ? " " : "", static_cast<unsigned long>(chars[i]));
        out += piece;
    }
    return out;
}

// The committed text of a key event in the target's one lookup call, or
// nothing when the event commits no text.  A buffer too small for the text
// is grown and the call made again, as libX11 keeps the text until then.
bool lookup(Target& t, XKeyEvent& event, std::string& text) {
    KeySym keysym;
    Status status;
    std::vector<char> bytes(64);
    std::vector<wchar_t> wide(64);
    int n;
    for (;;) {
        if (t.api == Api::mb)
            n = XmbLookupString(t.ic, &event, bytes.data(), bytes.size(), &keysym, &status);
        else if (t.api == Api::utf8)
            n = Xutf8LookupString(t.ic, &event, bytes.data(), bytes.size(), &keysym, &status);
        else
            n = XwcLookupString(t.ic, &event, wide.data(), wide.size(), &keysym, &status);
        if (status != XBufferOverflow) break;
        bytes.resize(n + 1);
        wide.resize(n + 1);
    }
    if (status != XLookupChars && status != XLookupBoth) return false;
    text = t.api == Api::wc ? code_points(wide.data(), n) : hex_bytes(bytes.data(), n);
    return true;
}

// The server of XMODIFIERS=@im=NAME owns the selection @server=NAME.
bool server_is_there(Display* display) {
    const char* modifiers = std::getenv("XMODIFIERS");
    const char* name = modifiers ? std::strstr(modifiers, "@im=") : nullptr;
    if (name == nullptr) return false;
    std::string selection = std::string("@server=") + (name + 4);
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

int usage() {
    std::fprintf(stderr, "usage: xim_client [--wait SECONDS] mb|wc|utf8 ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Target kinds[] = {{Api::mb, "mb"}, {Api::wc, "wc"}, {Api::utf8, "utf8"}};
    int wait_seconds = 20;
    std::vector<Target> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            wait_seconds = std::atoi(argv[++i]);
            continue;
        }
        size_t before = targets.size();
        for (const Target& kind : kinds)
            if (std::strcmp(argv[i], kind.name) == 0) targets.push_back(kind);
        if (targets.size() == before) return usage();
    }
    if (targets.empty()) return usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::setlocale(LC_ALL, "") == nullptr) {
        std::fprintf(stderr, "xim_client: the C library has no locale %s\n", std::getenv("LC_ALL"));
        return 1;
    }
    if (!XSupportsLocale()) {
        std::fprintf(stderr, "xim_client: libX11 does not support the locale\n");
        return 1;
    }
    XSetLocaleModifiers("");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xim_client: cannot open the display\n");
        return 1;
    }

    // The server may still be starting: wait for it to own its selection.
    XIM im = nullptr;
    for (int tenths = 0; tenths < wait_seconds * 10; ++tenths) {
        if (server_is_there(display)) {
            im = XOpenIM(display, nullptr, nullptr, nullptr);
            break;
        }
        usleep(100000);
    }
    if (im == nullptr) {
        std::fprintf(stderr, "xim_client: %s\n",
                     server_is_there(display) ? "XOpenIM failed although the input method server is there"
                                              : "no input method server owns its selection");
        return 1;
    }
    std::fprintf(stderr, "xim_client: input method of locale %s\n", XLocaleOfIM(im));

    for (size_t i = 0; i < targets.size(); ++i) {
        Target& t = targets[i];
        t.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + 210 * i, 10, 200, 100, 1,
                                       BlackPixel(display, 0), WhitePixel(display, 0));
        XStoreName(display, t.window, t.name);
        t.ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, t.window,
                         XNFocusWindow, t.window, nullptr);
        if (t.ic == nullptr) {
            std::fprintf(stderr, "xim_client: XCreateIC failed\n");
            return 1;
        }
        long im_events = 0;
        XGetICValues(t.ic, XNFilterEvents, &im_events, nullptr);
        XSelectInput(display, t.window,
                     KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | im_events);
        XMapWindow(display, t.window);
    }

    alarm(60);
    size_t mapped = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (XFilterEvent(&event, None)) continue;
        Target* t = nullptr;
        for (Target& candidate : targets)
            if (candidate.window == event.xany.window) t = &candidate;
        if (t == nullptr) continue;
        if (event.type == MapNotify && !t->mapped) {
            t->mapped = true;
            if (++mapped == targets.size())
                for (const Target& m : targets) std::printf("window %s 0x%lx\n", m.name, m.window);
        } else if (event.type == FocusIn) {
            XSetICFocus(t->ic);
        } else if (event.type == FocusOut) {
            XUnsetICFocus(t->ic);
        } else if (event.type == KeyPress) {
            std::string text;
            if (lookup(*t, event.xkey, text)) std::printf("%s: %s\n", t->name, text.c_str());
        }
    }
}
