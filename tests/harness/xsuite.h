// A test suite with a private X server and a connection to it, made once
// for the suite, in the locale of the host tests.
#pragma once

#include "host.h"  // gtest before the X headers
#include "xvfb.h"

namespace lcbig5hk_test {

class XServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { ASSERT_NE(dpy_, nullptr) << "no X server (Xvfb)"; }

    static Xvfb* server_;
    static Display* dpy_;
};

}  // namespace lcbig5hk_test
