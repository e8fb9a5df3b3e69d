/*
 * Runs Xvfb as a forked child and learns its display number through a pipe. The constructor blocks
 * until the number's newline arrives, the pipe ends or 20 seconds pass without a byte; the
 * destructor stops the server and reaps it.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace lcbig5hk_test {

Xvfb::Xvfb(const std::string& extra_args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // The server goes with the test process, also when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Xvfb picks a free display and writes its number to the descriptor.
        std::vector<std::string> words = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                          "-screen", "0", "1024x768x24", "-nocursor"};
        std::istringstream extra(extra_args);
        for (std::string w; extra >> w;) words.push_back(w);
        std::vector<char*> argv;
        // The pointers refer into `words`, which must not grow after this.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0 && std::getenv("LCBIG5HK_XVFB_VERBOSE") == nullptr) dup2(devnull, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // Without this, a server that ends early would not end the read below.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    // "7" becomes ":7"; with no number, running() stays false, though the destructor still stops
    // the child.
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace lcbig5hk_test
