// A private X server for tests: Xvfb on a free display, no TCP listener,
// stopped when the object goes.
#pragma once

#include <string>

#include <sys/types.h>

namespace lcbig5hk_test {

class Xvfb {
public:
    // extra_args: more Xvfb arguments, such as "-fp /path/to/fonts".
    explicit Xvfb(const std::string& extra_args = "");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace lcbig5hk_test
