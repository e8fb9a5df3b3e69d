/*
 * Converts text between charsets with iconv while dropping what does not convert, turns bytes into
 * hex and back, and runs a child process over two pipes. The parent makes both pipes, forks and
 * keeps one end of each. The reading methods share one buffer: read_more appends to it, read_line
 * takes a line off its front and read_all hands over the rest. A child that reads its input to the
 * end needs close_input before read_all or wait can succeed.
 */
#include "other_locales.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lcbig5hk_test {

namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that starts none, so that a bad byte is dropped alone).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // F5 to FF fail the test above and give 1 here; C0 and C1, which could only begin overlong
    // forms, reach the last return.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all.
int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string iconv_dropping(const std::string& text, const char* from_charset, const char* to_charset,
                           long* dropped) {
    iconv_t cd = iconv_open(to_charset, from_charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv_open ") + from_charset + " -> " + to_charset);
    const bool from_utf8 = std::strcmp(from_charset, "UTF-8") == 0;
    const std::size_t unit = std::strcmp(from_charset, "WCHAR_T") == 0 ? sizeof(wchar_t) : 1;
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    long skipped = 0;
    // A null input last: the flush of what a stateful target holds back.
    for (bool flushing = false;;) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
        // Comes before the look at r: iconv may have written characters into buf even when it
        // returns -1.
        out.append(buf, o);
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = in_left == 0;
            continue;
        }
        // The output buffer was full and has just been emptied into out, so the next turn goes on
        // where iconv stopped, in the flush too.
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) break;
        // EILSEQ: the target lacks the character (or the input is bad);
        // EINVAL: the input ends inside a character.  Either way it goes.
        const std::size_t n = from_utf8 ? std::min(utf8_length(static_cast<unsigned char>(*in)), in_left) : unit;
        in += n;
        // With UTF-8 input ending in E5 93, the lead byte says 3 but the min gives 2, so in_left
        // reaches 0 instead of wrapping.
        in_left -= n;
        ++skipped;
    }
    iconv_close(cd);
    if (dropped) *dropped = skipped;
    return out;
}

std::string text_for_locale_charset(const std::string& utf8, const char* codeset) {
    std::string text = iconv_dropping(utf8, "UTF-8", codeset);
    if (std::strcmp(codeset, "EUC-JP") != 0) return text;
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Whole characters: 8F xx xx, 8E xx and the two bytes of JIS X 0208.
        const std::size_t length = c == 0x8F ? 3 : c >= 0x8E ? 2 : 1;
        // For 8F AB B1 41 the first step drops three bytes and the second keeps 41; stepping by
        // single bytes would leave AB B1 behind as a false pair.
        if (c != 0x8F) kept.append(text, i, length);
        i += length;
    }
    return kept;
}

std::string hex_pairs(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index in front of the
    // digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A first digit waits in `high` for its partner, so "4 1" gives the byte 41. Characters that are
// no hex digits are skipped even inside a pair, and an odd last digit is dropped.
std::string from_hex_pairs(const std::string& text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

ChildProcess::ChildProcess(const std::function<void()>& body) {
    // A child that ends before it has read its input must fail a write, not
    // end this process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // An exec closes these four descriptors, but not the copies that dup2 puts at 0 and 1.
    // Otherwise the program would hold the write end of its own input and never see it end.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The child goes with the test process, also when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        body();
        // Unlike exit, this runs no exit handlers and flushes no stdio buffers inherited from the
        // parent.
        _exit(126);
    }
    close(in[0]);
    // While the parent held this write end, reading the child's output could never report its end.
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (pid_ < 0) {
        close_input();
        close(from_child_);
        from_child_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    close_input();
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// A pipe may take only part of the data, hence the loop. It has no time limit and blocks while the
// pipe is full.
bool ChildProcess::write_input(const std::string& data) {
    std::size_t done = 0;
    while (to_child_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(to_child_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return done == data.size();
}

void ChildProcess::close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
}

bool ChildProcess::read_more(int timeout_ms) {
    if (from_child_ < 0 || output_ended_) return false;
    pollfd p{from_child_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) {
        // An interrupted read returns true, so the callers try again; end of file or another error
        // is final.
        output_ended_ = n == 0 || errno != EINTR;
        return !output_ended_;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // An unfinished line stays in buffer_ for a later call. The deadline is fixed once, so
        // output arriving in pieces does not extend it.
        if (!read_more(ms_until(deadline))) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::read_all(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!output_ended_) {
        // False from read_more means either time up or output ended; output_ended_ tells them
        // apart.
        if (!read_more(ms_until(deadline)) && !output_ended_) return std::nullopt;
    }
    return std::exchange(buffer_, {});
}

std::optional<int> ChildProcess::wait(int timeout_ms) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the process number may be reused, so the destructor must no longer
            // signal it.
            pid_ = -1;
            return status;
        }
        if (r < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::nullopt;
}

std::function<void()> exec_program(std::vector<std::string> argv, std::vector<std::string> env) {
    // The pointer arrays are made here, before fork: the child only execs.
    struct Prepared {
        std::vector<std::string> argv, env;
        std::vector<char*> argv_ptrs, env_ptrs;
    };
    auto p = std::make_shared<Prepared>();
    p->argv = std::move(argv);
    p->env = std::move(env);
    // Taken only after the strings are in their final place, since short strings keep their
    // characters inside the object. Copies of the returned function share this one Prepared, so
    // the pointers stay valid.
    for (auto& a : p->argv) p->argv_ptrs.push_back(a.data());
    p->argv_ptrs.push_back(nullptr);
    for (auto& e : p->env) p->env_ptrs.push_back(e.data());
    p->env_ptrs.push_back(nullptr);
    return [p] {
        // No PATH search takes place, and the child gets only the given environment.
        execve(p->argv_ptrs[0], p->argv_ptrs.data(), p->env_ptrs.data());
        _exit(127);
    };
}

}  // namespace lcbig5hk_test
