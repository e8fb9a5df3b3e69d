// The test X server starts, takes a client and stops.
#include "host.h"
#include "xvfb.h"

namespace t = lcbig5hk_test;

TEST(Xvfb, StartsAndTakesAClient) {
    t::Xvfb server;
    ASSERT_TRUE(server.running());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    XCloseDisplay(dpy);
}
