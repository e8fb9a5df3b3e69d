// A client that names its windows on command, in the process locale, with
// libX11's own title calls.  Commands come one a line from FIFO; after each
// the client syncs with the server and prints "done" and the command's word
// (for "window", also the new window's id).
//
//   title_client FIFO
//
//   window            a new top-level window, mapped; the later commands act on it
//   mb TEXT           XmbSetWMProperties: TEXT as window and icon name
//   store TEXT        XStoreName (STRING)
//   ct HEX            XSetWMName with these bytes as COMPOUND_TEXT
//   utf8 TEXT         WM_NAME of type UTF8_STRING, through XChangeProperty
//   own TEXT          _NET_WM_NAME of the client's own, UTF8_STRING
//   delete            XDeleteProperty of WM_NAME and WM_ICON_NAME
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <fcntl.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// "1B 24 29" to bytes.
std::string from_hex(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    unsigned byte;
    while (in >> std::hex >> byte) out += static_cast<char>(byte);
    return out;
}

void set_property(Display* display, Window window, const char* name, const char* type, const std::string& value) {
    XChangeProperty(display, window, XInternAtom(display, name, False), XInternAtom(display, type, False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: title_client FIFO\n");
        return 2;
    }
    if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "title_client: locale not supported\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "title_client: cannot open display\n");
        return 1;
    }
    // Read and write: the open never waits for a writer, and the stream never
    // ends when one goes.
    const int fd = open(argv[1], O_RDWR);
    FILE* commands = fd < 0 ? nullptr : fdopen(fd, "r");
    if (commands == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    Window window = None;
    char line[4096];
    while (std::fgets(line, sizeof line, commands) != nullptr) {
        std::string command(line, std::strcspn(line, "\n"));
        const std::size_t space = command.find(' ');
        const std::string word = command.substr(0, space);
        const std::string text = space == std::string::npos ? "" : command.substr(space + 1);
        std::string done = word;
        if (word == "window") {
            window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 240, 80, 0, 0,
                                         WhitePixel(display, DefaultScreen(display)));
            XMapWindow(display, window);
            char id[32];
            std::snprintf(id, sizeof id, " 0x%lx", window);
            done += id;
        } else if (word == "mb") {
            XmbSetWMProperties(display, window, text.c_str(), text.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
        } else if (word == "store") {
            XStoreName(display, window, text.c_str());
        } else if (word == "ct") {
            std::string bytes = from_hex(text);
            XTextProperty prop;
            prop.value = reinterpret_cast<unsigned char*>(bytes.data());
            prop.encoding = XInternAtom(display, "COMPOUND_TEXT", False);
            prop.format = 8;
            prop.nitems = bytes.size();
            XSetWMName(display, window, &prop);
        } else if (word == "utf8") {
            set_property(display, window, "WM_NAME", "UTF8_STRING", text);
        } else if (word == "own") {
            set_property(display, window, "_NET_WM_NAME", "UTF8_STRING", text);
        } else if (word == "delete") {
            XDeleteProperty(display, window, XA_WM_NAME);
            XDeleteProperty(display, window, XA_WM_ICON_NAME);
        } else {
            done = "unknown " + word;
        }
        XSync(display, False);
        std::printf("done %s\n", done.c_str());
        std::fflush(stdout);
    }
    return 0;
}
