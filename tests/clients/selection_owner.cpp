// Owns PRIMARY with a UTF-8 text, as a client of a UTF-8 locale does: it
// offers TARGETS, UTF8_STRING, and COMPOUND_TEXT made from the text by
// libX11's Xutf8TextListToTextProperty in the program's locale.
//
//   selection_owner UTF8-TEXT
//
// Prints "compound-text: HEX" (what it hands out for COMPOUND_TEXT) and then
// "owner ready" once it owns the selection; answers requests until it is
// killed, or for a minute at most.  Exits 1 when the locale or the display
// is missing or the text cannot be made Compound Text, 2 for bad usage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "hex_bytes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: selection_owner UTF8-TEXT\n");
        return 2;
    }
    char* text = argv[1];
    if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "selection_owner: the locale is missing for the C library or libX11\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "selection_owner: cannot open the display\n");
        return 1;
    }
    XTextProperty compound{};
    int result = Xutf8TextListToTextProperty(display, &text, 1, XCompoundTextStyle, &compound);
    if (result != Success) {
        std::fprintf(stderr, "selection_owner: Xutf8TextListToTextProperty gave %d\n", result);
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("compound-text: %s\n", hex_bytes(compound.value, compound.nitems).c_str());

    Atom primary = XA_PRIMARY;
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    Atom compound_text = XInternAtom(display, "COMPOUND_TEXT", False);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The owner needs a real server time: a property change gives one.
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("selection_owner"), 15);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != PropertyNotify);
    XSetSelectionOwner(display, primary, window, event.xproperty.time);
    if (XGetSelectionOwner(display, primary) != window) {
        std::fprintf(stderr, "selection_owner: could not own PRIMARY\n");
        return 1;
    }
    std::printf("owner ready\n");

    alarm(60);
    for (;;) {
        XNextEvent(display, &event);
        if (event.type == SelectionClear) return 0;
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Old requesters leave the property out: they want it in the target.
        reply.property = request.property == None ? request.target : request.property;
        if (request.target == targets) {
            Atom offered[] = {targets, utf8_string, compound_text};
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 3);
        } else if (request.target == compound_text) {
            XChangeProperty(display, request.requestor, reply.property, compound.encoding, compound.format,
                            PropModeReplace, compound.value, compound.nitems);
        } else if (request.target == utf8_string) {
            XChangeProperty(display, request.requestor, reply.property, utf8_string, 8, PropModeReplace,
                            reinterpret_cast<unsigned char*>(text), std::strlen(text));
        } else {
            reply.property = None;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
}
