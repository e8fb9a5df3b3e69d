/*
 * Shares one server and connection across the suite; a failed start leaves dpy_ null for SetUp to
 * report, and teardown disconnects before stopping the server.
 */
#include "xsuite.h"

namespace lcbig5hk_test {

Xvfb* XServerSuite::server_ = nullptr;
Display* XServerSuite::dpy_ = nullptr;

void XServerSuite::SetUpTestSuite() {
    big5hk_lcd();
    server_ = new Xvfb();
    if (server_->running()) dpy_ = XOpenDisplay(server_->display().c_str());
}

void XServerSuite::TearDownTestSuite() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    delete server_;
    server_ = nullptr;
}

}  // namespace lcbig5hk_test
