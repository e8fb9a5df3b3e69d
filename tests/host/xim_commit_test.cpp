// Text that libX11's local input method commits in this locale.  The
// method converts the committed Compound Text with _XimLcctstombs,
// _XimLcctstowcs and _XimLcctstoutf8 (imLcLkup.c): they call the decoder
// again and again into one scratch buffer of BUFSIZ (8,192) bytes or wide
// characters, until the input is used up or a call returns less than 0.  A
// decoder that, with its room used up, consumes nothing and returns 0 keeps
// them calling forever, so each call runs in a child process with a time
// limit.
//
// Other locales' decoders (libX11's own, measured in C.UTF-8) consume the
// text past the full buffer and discard it: 8,193 characters give ret 8,192
// and XBufferOverflow.  The module returns -1 when it can consume nothing,
// which the loop turns into ret 0 and XLookupNone: the commit is lost, but
// nothing hangs.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "other_locales.h"
#include "host.h"  // gtest before the X headers
#include "xsuite.h"

// libX11 exports them, without a public header.
extern "C" {
int _XimLcctstombs(XIM im, char* from, int from_len, char* to, int to_len, Status* state);
int _XimLcctstowcs(XIM im, char* from, int from_len, wchar_t* to, int to_len, Status* state);
int _XimLcctstoutf8(XIM im, char* from, int from_len, char* to, int to_len, Status* state);
}

namespace t = lcbig5hk_test;

namespace {

enum class Output { multibyte, wide, utf8 };
const char* function_name(Output o) {
    return o == Output::multibyte ? "_XimLcctstombs" : o == Output::wide ? "_XimLcctstowcs" : "_XimLcctstoutf8";
}

struct Commit {
    int ret;
    int status;
    std::string text;  // the output up to ret units (wide characters as their low bytes)
};

// One call, with the output in a buffer of `room` units, or no buffer.
Commit commit(XIM im, Output output, std::string ct, int room, bool with_buffer) {
    std::wstring wide(room, L'\0');
    std::string bytes(room, '\0');
    Status status = 0;
    const int len = static_cast<int>(ct.size());
    int ret;
    switch (output) {
    case Output::wide:
        ret = _XimLcctstowcs(im, ct.data(), len, with_buffer ? wide.data() : nullptr, with_buffer ? room : 0, &status);
        break;
    case Output::utf8:
        ret = _XimLcctstoutf8(im, ct.data(), len, with_buffer ? bytes.data() : nullptr, with_buffer ? room : 0, &status);
        break;
    default:
        ret = _XimLcctstombs(im, ct.data(), len, with_buffer ? bytes.data() : nullptr, with_buffer ? room : 0, &status);
    }
    Commit c{ret, status, {}};
    if (with_buffer && status == XLookupChars) {
        for (int i = 0; i < ret && i < room; ++i)
            c.text.push_back(output == Output::wide ? static_cast<char>(wide[i]) : bytes[i]);
    }
    return c;
}

// The same call in a child process; nothing if it does not return within
// the time limit.
std::optional<Commit> commit_in_child(XIM im, Output output, const std::string& ct, int room, bool with_buffer) {
    t::ChildProcess child([&] {
        const Commit c = commit(im, output, ct, room, with_buffer);
        const std::string line =
            std::to_string(c.ret) + " " + std::to_string(c.status) + " " + t::hex_pairs(c.text) + "\n";
        [[maybe_unused]] ssize_t n = write(1, line.data(), line.size());
        _exit(0);
    });
    const auto line = child.read_line(5000);
    if (!line) return std::nullopt;
    Commit c{};
    char hex[2 * 8192 + 1] = "";
    if (std::sscanf(line->c_str(), "%d %d %16384s", &c.ret, &c.status, hex) < 2) return std::nullopt;
    c.text = t::from_hex_pairs(hex);
    return c;
}

class XimCommit : public t::XServerSuite {
protected:
    static void SetUpTestSuite() {
        t::XServerSuite::SetUpTestSuite();
        if (dpy_ && XSetLocaleModifiers("@im=none")) im_ = XOpenIM(dpy_, nullptr, nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        if (im_) XCloseIM(im_);
        im_ = nullptr;
        t::XServerSuite::TearDownTestSuite();
    }
    void SetUp() override {
        t::XServerSuite::SetUp();
        ASSERT_NE(im_, nullptr) << "XOpenIM with @im=none gave no local input method";
    }

    static XIM im_;
};

XIM XimCommit::im_ = nullptr;

std::string ascii_ct(int characters) { return t::ct_ascii + std::string(characters, 'a'); }

// One character more than the scratch buffer holds.
TEST_F(XimCommit, TextLargerThanTheScratchBufferEndsTheCall) {
    for (Output output : {Output::multibyte, Output::wide, Output::utf8}) {
        SCOPED_TRACE(function_name(output));
        const auto c = commit_in_child(im_, output, ascii_ct(BUFSIZ + 1), 0, false);
        if (!c) {
            ADD_FAILURE() << "the call did not return within 5 s";
            continue;
        }
        EXPECT_EQ(c->ret, 0);
        EXPECT_EQ(c->status, XLookupNone);
    }
}

TEST_F(XimCommit, ShortTextComesWhole) {
    const std::string want(100, 'a');
    for (Output output : {Output::multibyte, Output::wide, Output::utf8}) {
        SCOPED_TRACE(function_name(output));
        const auto counted = commit_in_child(im_, output, ascii_ct(100), 0, false);
        ASSERT_TRUE(counted.has_value()) << "the call did not return within 5 s";
        EXPECT_EQ(counted->ret, 100);
        EXPECT_EQ(counted->status, XBufferOverflow);
        const auto written = commit_in_child(im_, output, ascii_ct(100), 100, true);
        ASSERT_TRUE(written.has_value()) << "the call did not return within 5 s";
        EXPECT_EQ(written->ret, 100);
        EXPECT_EQ(written->status, XLookupChars);
        EXPECT_EQ(written->text, want);
    }
}

}  // namespace
