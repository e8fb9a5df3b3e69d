// Helpers for the tests of Compound Text written in other locales: glibc's
// iconv with the semantics of `iconv -c`, and child processes with pipes
// and time limits.  Free of X and of the test framework, so that the
// producer program (tests/foreign/ct_produce.cpp) builds with them too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lcbig5hk_test {

// Text converted by glibc's iconv from one charset to another.  A character
// the target lacks, or input that is not a character of the source, is
// dropped and counted in *dropped (as `iconv -c` does); the count is in
// characters when the source is UTF-8 or WCHAR_T and in bytes otherwise.  The
// converter is flushed at the end, so a character that a stateful target
// holds back (Big5-HKSCS waits after U+00CA for a combining mark) is written.
// Throws std::runtime_error when iconv has no such conversion.
std::string iconv_dropping(const std::string& text, const char* from_charset, const char* to_charset,
                           long* dropped = nullptr);

// UTF-8 text as the producer hands it to XmbTextListToTextProperty in a
// locale of the given codeset: converted with iconv_dropping, and in EUC-JP
// without the characters of JIS X 0212 (8F xx xx).  libX11's ja_JP.eucJP
// writes those as the byte 0F and two GL bytes inside a JIS X 0208 run
// (U+00E9 comes out as 0F 2B 31), which reads as other JIS X 0208 text or
// as nothing, whoever decodes it.
std::string text_for_locale_charset(const std::string& utf8, const char* codeset);

// Bytes as hex pairs without spaces ("41a440"), and back (any whitespace
// ignored); the producer and the tests talk in these.
std::string hex_pairs(const std::string& bytes);
std::string from_hex_pairs(const std::string& text);

// A child process whose standard input and output are pipes to this one
// (its standard error is this process's).  The body runs in the child after
// fork and must not return normally (exec, or write its answer and _exit);
// exec_program builds such a body.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<void()>& body);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Writes everything to the child's standard input (false on error).
    bool write_input(const std::string& data);
    void close_input();
    // One line of the child's output without its '\n'; nothing when the
    // output ends or no whole line comes within timeout_ms.
    std::optional<std::string> read_line(int timeout_ms);
    // All output up to its end; nothing if it does not end within timeout_ms.
    std::optional<std::string> read_all(int timeout_ms);
    // The wait status of the child, or nothing if it has not ended within
    // timeout_ms (it is then killed).
    std::optional<int> wait(int timeout_ms);

private:
    // Reads what the child has written within timeout_ms into buffer_;
    // false at the end of its output or when the time is up.
    bool read_more(int timeout_ms);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool output_ended_ = false;
    std::string buffer_;
};

// A body for ChildProcess: execve(argv[0], argv, env).  Exits 127 if the
// program cannot start.
std::function<void()> exec_program(std::vector<std::string> argv, std::vector<std::string> env);

}  // namespace lcbig5hk_test
