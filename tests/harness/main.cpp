/*
 * Fixes the process locale first, then runs the registered tests.
 */
#include "host.h"

int main(int argc, char** argv) {
    lcbig5hk_test::setup_host_environment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
