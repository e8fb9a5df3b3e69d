// Asks the owner of PRIMARY for one target and prints what comes back, as a
// requester in the program's locale would.
//
//   selection_requester TARGET [--text-list]
//
// Prints "type TYPE format N" and "bytes: HEX" for the reply.  For TARGETS
// it prints "targets: NAME ..." instead of the bytes.  With --text-list it
// also hands the reply to XmbTextPropertyToTextList in the program's locale
// and prints "text-list: HEX" for each string (or "text-list: error N").
// Exits 0 on a reply; 1 when nobody owns the selection, the owner refuses
// the target, no reply comes within five seconds, or the locale or the
// display is missing; 2 for bad usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>

#include "hex_bytes.h"

namespace {

// Waits for the owner's answer to our request, five seconds at most.
bool wait_for_notify(Display* display, Window window, XSelectionEvent& notify) {
    for (int waited_ms = 0; waited_ms < 5000;) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
            notify = event.xselection;
            return true;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 50);
        waited_ms += 50;
    }
    return false;
}

void print_text_list(Display* display, XTextProperty& property) {
    char** list = nullptr;
    int count = 0;
    int result = XmbTextPropertyToTextList(display, &property, &list, &count);
    if (result < 0) {
        std::printf("text-list: error %d\n", result);
        return;
    }
    for (int i = 0; i < count; ++i)
        std::printf("text-list: %s\n",
                    hex_bytes(reinterpret_cast<unsigned char*>(list[i]), std::strlen(list[i])).c_str());
    if (result > 0) std::printf("text-list: %d unconvertible\n", result);
    XFreeStringList(list);
}

}  // namespace

int main(int argc, char** argv) {
    bool text_list = argc == 3 && std::strcmp(argv[2], "--text-list") == 0;
    if (argc != 2 && !text_list) {
        std::fprintf(stderr, "usage: selection_requester TARGET [--text-list]\n");
        return 2;
    }
    const char* target_name = argv[1];
    if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "selection_requester: the locale is missing for the C library or libX11\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "selection_requester: cannot open the display\n");
        return 1;
    }
    Atom selection = XA_PRIMARY;
    Atom target = XInternAtom(display, target_name, False);
    Atom property = XInternAtom(display, "LCBIG5HK_REPLY", False);
    if (XGetSelectionOwner(display, selection) == None) {
        std::printf("nobody owns PRIMARY\n");
        return 1;
    }
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XSelectionEvent notify;
    if (!wait_for_notify(display, window, notify)) {
        std::printf("no reply to %s within 5 s\n", target_name);
        return 1;
    }
    if (notify.property == None) {
        std::printf("the owner refused %s\n", target_name);
        return 1;
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
        std::printf("cannot read the reply\n");
        return 1;
    }
    char* type_name = type == None ? nullptr : XGetAtomName(display, type);
    std::printf("type %s format %d\n", type_name ? type_name : "None", format);
    if (type == XA_ATOM && format == 32) {
        std::string names;
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            names += std::string(i ? " " : "") + (name ? name : "?");
            XFree(name);
        }
        std::printf("targets: %s\n", names.c_str());
    } else {
        std::printf("bytes: %s\n", hex_bytes(data, count * (format / 8)).c_str());
        if (text_list) {
            XTextProperty reply{data, type, format, count};
            print_text_list(display, reply);
        }
    }
    XFree(type_name);
    XFree(data);
    XCloseDisplay(display);
    return 0;
}
