// Many threads of one program name their windows at once, in the locale,
// through libX11's XmbSetWMProperties, and the loading layer gives each
// window its UTF-8 title: threads on one shared display, threads that open
// and close displays of their own, and threads whose windows set their own
// _NET_WM_NAME part way (which must then stay theirs).  The test program
// links the layer ahead of libX11, as a preloaded layer stands.  Run under
// ThreadSanitizer by the thread stage of the test scripts.
#include <iconv.h>

#include <string>
#include <thread>
#include <vector>

#include "xsuite.h"  // gtest before the X headers

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace t = lcbig5hk_test;

namespace {

constexpr int shared_threads = 6;  // half of them set _NET_WM_NAME themselves
constexpr int own_display_threads = 4;  // with the shared one, fewer than the layer's 8 displays
constexpr int rounds = 40;

// Big5 香港, HKSCS 哋, and the thread's and round's numbers.
std::string big5_title(int thread, int round) {
    return "\xad\xbb\xb4\xe4\x92\x5d t" + std::to_string(thread) + " r" + std::to_string(round);
}

std::string utf8_of(const std::string& big5) {
    iconv_t cd = iconv_open("UTF-8", "BIG5-HKSCS");
    std::string out(big5.size() * 4, '\0');
    char* in = const_cast<char*>(big5.data());
    char* to = out.data();
    std::size_t in_left = big5.size(), to_left = out.size();
    const bool ok = cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1);
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    out.resize(ok ? out.size() - to_left : 0);
    return out;
}

// The UTF8_STRING value of PROPERTY, or "(none)".
std::string utf8_property(Display* dpy, Window w, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string value = "(none)";
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 4096, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == 0 &&
        type == XInternAtom(dpy, "UTF8_STRING", False))
        value.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return value;
}

Window new_window(Display* dpy) {
    return XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
}

void name(Display* dpy, Window w, int thread, int round) {
    const std::string title = big5_title(thread, round);
    XmbSetWMProperties(dpy, w, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
}

void set_own_name(Display* dpy, Window w, const std::string& value) {
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

std::string own_name(int thread) { return "own " + std::to_string(thread); }

class ThreadsNetWmName : public t::XServerSuite {};

TEST_F(ThreadsNetWmName, EveryWindowGetsItsTitleOrKeepsItsOwn) {
    // libX11 1.8 calls it as it loads, so the suite's display has its locks.
    ASSERT_TRUE(XInitThreads()) << "libX11 without threads";
    std::vector<Window> windows(shared_threads);
    for (Window& w : windows) w = new_window(dpy_);
    XSync(dpy_, False);
    // What each thread on its own display last read back, checked below.
    std::vector<std::string> own_display_names(own_display_threads), own_display_icons(own_display_threads);

    std::vector<std::thread> threads;
    for (int i = 0; i < shared_threads; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < rounds; ++r) {
                if (i % 2 == 1 && r == rounds / 2) set_own_name(dpy_, windows[i], own_name(i));
                name(dpy_, windows[i], i, r);
            }
        });
    for (int i = 0; i < own_display_threads; ++i)
        threads.emplace_back([&, i] {
            const int thread = shared_threads + i;
            for (int r = 0; r < rounds; r += 8) {  // a display each time, closed again
                Display* dpy = XOpenDisplay(server_->display().c_str());
                if (dpy == nullptr) return;
                const Window w = new_window(dpy);
                name(dpy, w, thread, r);
                XSync(dpy, False);
                own_display_names[i] = utf8_property(dpy, w, "_NET_WM_NAME");
                own_display_icons[i] = utf8_property(dpy, w, "_NET_WM_ICON_NAME");
                XCloseDisplay(dpy);
                if (own_display_names[i] != utf8_of(big5_title(thread, r))) break;
            }
        });
    for (std::thread& th : threads) th.join();
    XSync(dpy_, False);

    for (int i = 0; i < shared_threads; ++i) {
        const std::string last = utf8_of(big5_title(i, rounds - 1));
        EXPECT_EQ(utf8_property(dpy_, windows[i], "_NET_WM_NAME"), i % 2 == 1 ? own_name(i) : last) << "thread " << i;
        // Once the program names a window itself, the layer leaves it alone.
        EXPECT_EQ(utf8_property(dpy_, windows[i], "_NET_WM_ICON_NAME"),
                  i % 2 == 1 ? utf8_of(big5_title(i, rounds / 2 - 1)) : last)
            << "thread " << i;
    }
    for (int i = 0; i < own_display_threads; ++i) {
        const std::string last = utf8_of(big5_title(shared_threads + i, rounds - 8));
        EXPECT_EQ(own_display_names[i], last) << "thread " << shared_threads + i;
        EXPECT_EQ(own_display_icons[i], last) << "thread " << shared_threads + i;
    }
    for (Window w : windows) XDestroyWindow(dpy_, w);
}

}  // namespace
