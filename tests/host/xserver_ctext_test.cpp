// Compound Text on a real X server: text lists to window properties and
// back through libX11's public API, and a window title read by xprop, a
// client the project did not write, running with the loading layer.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctext.h"  // gtest before the X headers
#include "xsuite.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef Success
constexpr int Success = 0;

namespace t = lcbig5hk_test;

// ---------------------------------------------------------------------------
// libX11 converts a text list into one buffer of its own (Xmalloc) in one
// converter call per string and then stores a NUL behind each string.  To
// prove that neither the converter nor that NUL lands past the buffer, this
// program's malloc hands out, once, a buffer of a chosen size that ends at a
// PROT_NONE page.

extern "C" void* __libc_malloc(std::size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<std::size_t> armed_size{0};
std::atomic<char*> armed_buffer{nullptr};
}  // namespace

extern "C" void* malloc(std::size_t size) {
    std::size_t want = armed_size.load();
    if (want != 0 && size == want && armed_size.compare_exchange_strong(want, 0)) return armed_buffer.load();
    return __libc_malloc(size);
}

extern "C" void free(void* p) {
    if (p != nullptr && p == armed_buffer.load()) return;  // the guarded buffer belongs to the test
    __libc_free(p);
}

namespace {

const std::string &A = t::ct_ascii, &B = t::ct_big5;
std::string h(const char* s) { return t::hex(s); }

// The next malloc of exactly `size` bytes gets guarded memory.
class GuardedNextMalloc {
public:
    explicit GuardedNextMalloc(std::size_t size) : buffer_(size) {
        armed_buffer = buffer_.data();
        armed_size = size;
    }
    ~GuardedNextMalloc() {
        armed_size = 0;
        armed_buffer = nullptr;
    }
    bool used() const { return armed_size.load() == 0; }

private:
    t::GuardedBuffer buffer_;
};

std::string property_bytes(const XTextProperty& p) {
    return std::string(reinterpret_cast<const char*>(p.value), p.nitems);
}

class XServerCt : public t::XServerSuite {
protected:
    void SetUp() override {
        t::XServerSuite::SetUp();
        if (HasFatalFailure()) return;
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
    }
    void TearDown() override {
        if (window_) XDestroyWindow(dpy_, window_);
    }

    // Sets WM_NAME and reads it back from the server.
    std::string round_trip_wm_name(XTextProperty& prop, XTextProperty& back) {
        XSetTextProperty(dpy_, window_, &prop, XA_WM_NAME);
        XSync(dpy_, False);
        EXPECT_NE(XGetTextProperty(dpy_, window_, &back, XA_WM_NAME), 0);
        EXPECT_EQ(back.encoding, XInternAtom(dpy_, "COMPOUND_TEXT", False));
        EXPECT_EQ(back.format, 8);
        return property_bytes(back);
    }

    Window window_ = 0;
};


// Three strings of the three code sets, with TAB and LF.
const std::string texts[] = {
    "Hong Kong " + h("AD BB B4 E4"),                      // Big5
    h("88 40") + "\t" + h("A4 40 88 62 C6 A1") + "\n",  // HKSCS, Big5, a composed pair
    "",
};

std::string expected_ct(const std::string& mb) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    return t::ct_bytes_call(conv.get(), mb, 1000).bytes;
}

TEST_F(XServerCt, MultibyteListThroughAWindowProperty) {
    std::vector<char*> list;
    for (const std::string& s : texts) list.push_back(const_cast<char*>(s.c_str()));
    XTextProperty prop{};
    ASSERT_EQ(XmbTextListToTextProperty(dpy_, list.data(), static_cast<int>(list.size()), XCompoundTextStyle, &prop),
              Success);
    const std::string want = expected_ct(texts[0]) + '\0' + expected_ct(texts[1]) + '\0';
    EXPECT_EQ(t::to_hex(property_bytes(prop)), t::to_hex(want));

    XTextProperty back{};
    EXPECT_EQ(t::to_hex(round_trip_wm_name(prop, back)), t::to_hex(want));
    char** got = nullptr;
    int count = 0;
    ASSERT_EQ(XmbTextPropertyToTextList(dpy_, &back, &got, &count), Success);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t::to_hex(got[i]), t::to_hex(texts[i])) << i;
    XFreeStringList(got);
    XFree(prop.value);
    XFree(back.value);
}

TEST_F(XServerCt, WideListThroughAWindowProperty) {
    std::vector<std::wstring> wide;
    for (const std::string& s : texts) wide.push_back(t::to_wide(s));
    ASSERT_EQ(wide[1].size(), 7u);  // 88 62 is two wide characters
    std::vector<wchar_t*> list;
    for (std::wstring& w : wide) list.push_back(w.data());
    XTextProperty prop{};
    ASSERT_EQ(XwcTextListToTextProperty(dpy_, list.data(), static_cast<int>(list.size()), XCompoundTextStyle, &prop),
              Success);
    const std::string want = expected_ct(texts[0]) + '\0' + expected_ct(texts[1]) + '\0';
    EXPECT_EQ(t::to_hex(property_bytes(prop)), t::to_hex(want));

    XTextProperty back{};
    round_trip_wm_name(prop, back);
    wchar_t** got = nullptr;
    int count = 0;
    ASSERT_EQ(XwcTextPropertyToTextList(dpy_, &back, &got, &count), Success);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(got[i] == wide[i]) << i;
    XwcFreeStringList(got);
    XFree(prop.value);
    XFree(back.value);
}

// A wide character that the locale cannot write (U+1F600) is skipped and
// counted; the rest of its string and the other strings arrive, also when it
// stands in the last string.
TEST_F(XServerCt, WideCharacterWithoutBytesIsSkipped) {
    std::wstring with = L"a\U0001F600b", without = L"\u4E00";
    const std::string with_ct = A + "ab", without_ct = B + h("A4 40");
    for (bool last : {false, true}) {
        // The list ends at a guard page: no entry past the count is read.
        t::GuardedBuffer list_memory(2 * sizeof(wchar_t*));
        wchar_t** list = list_memory.as<wchar_t*>();
        list[last ? 1 : 0] = with.data();
        list[last ? 0 : 1] = without.data();
        XTextProperty prop{};
        EXPECT_EQ(XwcTextListToTextProperty(dpy_, list, 2, XCompoundTextStyle, &prop), 1);
        // The property holds the NULs between strings, not the last one.
        const std::string want = last ? without_ct + '\0' + with_ct : with_ct + '\0' + without_ct;
        EXPECT_EQ(t::to_hex(property_bytes(prop)), t::to_hex(want));
        XFree(prop.value);
    }
}

// ---------------------------------------------------------------------------
// xprop, run in the locale with the loading layer preloaded, prints the
// window's title in the locale's bytes.

std::string run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> a, e;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(XServerCt, XpropPrintsTheTitle) {
    const std::string title = "HK " + h("AD BB B4 E4 88 40 C6 A1") + " ok";
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty prop{};
    ASSERT_EQ(XmbTextListToTextProperty(dpy_, list, 1, XCompoundTextStyle, &prop), Success);
    XSetWMName(dpy_, window_, &prop);
    XSync(dpy_, False);
    XFree(prop.value);

    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window_);
    const std::string out = run_and_capture(
        {"/usr/bin/xprop", "-display", server_->display(), "-id", id, "WM_NAME"},
        {"LD_PRELOAD=" LCBIG5HK_LOADER, "XLOCALEDIR=" LCBIG5HK_BUILD_XLOCALEDIR ":/usr/share/X11/locale",
         "LOCPATH=" LCBIG5HK_BUILD_LOCPATH, "LC_ALL=zh_HK.BIG5-HKSCS", "PATH=/usr/bin:/bin"});
    EXPECT_EQ(t::to_hex(out), t::to_hex("WM_NAME(COMPOUND_TEXT) = \"" + title + "\"\n")) << out;
}

// ---------------------------------------------------------------------------
// libX11's buffer for XmbTextListToTextProperty is about three times the
// text, at least 8 KiB, and the converter is called once per string: text
// whose charset changes often does not fit.  What fits arrives as whole
// characters, and nothing is written past the buffer.

struct Cut {
    int characters;      // in the text
    int kept;            // characters that arrived
    unsigned long bytes; // Compound Text bytes of the property
};

// `n` characters taking turns from `cycle`.
std::string alternating(int n, const std::vector<std::string>& cycle) {
    std::string s;
    for (int i = 0; i < n; ++i) s += cycle[i % cycle.size()];
    return s;
}

// The characters of `cycle`, taken by turns, that make up `prefix`.
int characters_in(const std::string& prefix, const std::vector<std::string>& cycle) {
    int kept = 0;
    for (std::size_t at = 0; at < prefix.size(); ++kept) at += cycle[kept % cycle.size()].size();
    return kept;
}

TEST_F(XServerCt, TextWhoseCharsetChangesOftenIsCutToTheBuffer) {
    t::Converter decoder(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    const std::vector<std::vector<std::string>> kinds = {
        {h("A4 40"), h("88 40")},  // Big5 and HKSCS by turns: 37 bytes per 2 characters
        {"a", h("88 40")},         // ASCII and HKSCS: 23 bytes per 2 characters
    };
    for (const auto& cycle : kinds) {
        for (int n : {100, 400, 442, 443, 1000, 1364, 1365, 5000}) {
            const std::string text = alternating(n, cycle);
            auto decoded = [&](const XTextProperty& p) {
                return t::ct_bytes_call(decoder.get(), property_bytes(p), static_cast<int>(text.size())).bytes;
            };
            const int size = t::host_buffer_size(static_cast<long>(text.size()) + 1, 3);
            char* list[] = {const_cast<char*>(text.c_str())};
            XTextProperty prop{};
            int ret;
            {
                GuardedNextMalloc guard(size);
                ret = XmbTextListToTextProperty(dpy_, list, 1, XCompoundTextStyle, &prop);
                ASSERT_TRUE(guard.used()) << "libX11 did not ask for " << size << " bytes";
            }
            ASSERT_EQ(ret, Success);  // libX11 reports no cut: it calls once and ignores the input left
            ASSERT_LE(prop.nitems, static_cast<unsigned long>(size - 1));
            // The property decodes to a prefix of the text made of whole
            // characters.
            const std::string back = decoded(prop);
            ASSERT_EQ(back, text.substr(0, back.size()));
            const int kept = characters_in(back, cycle);
            if (n <= 400) {
                EXPECT_EQ(kept, n);
            }
            XFree(prop.value);

            // The wide list: five bytes per wide character.
            std::wstring wide = t::to_wide(text);
            wchar_t* wide_list[] = {wide.data()};
            const int wide_size = t::host_buffer_size(static_cast<long>(wide.size()) + 1, 5);
            XTextProperty wide_prop{};
            {
                GuardedNextMalloc guard(wide_size);
                ASSERT_EQ(XwcTextListToTextProperty(dpy_, wide_list, 1, XCompoundTextStyle, &wide_prop), Success);
                ASSERT_TRUE(guard.used()) << "libX11 did not ask for " << wide_size << " bytes";
            }
            ASSERT_LE(wide_prop.nitems, static_cast<unsigned long>(wide_size - 1));
            const std::string wide_back = decoded(wide_prop);
            ASSERT_EQ(wide_back, text.substr(0, wide_back.size()));
            const int wide_kept = characters_in(wide_back, cycle);
            XFree(wide_prop.value);

            std::printf("  %-11s %5d chars | mb: buffer %6d, %5d kept | wide: buffer %6d, %5d kept\n",
                        cycle[0] == "a" ? "ASCII/HKSCS" : "Big5/HKSCS", n, size, kept, wide_size, wide_kept);
        }
    }
}

// The same limit for several strings: each is converted into what the ones
// before it left of the buffer, and a NUL follows each that got any room.
TEST_F(XServerCt, ListOfStringsSharesTheBuffer) {
    const std::string text = alternating(300, {h("A4 40"), h("88 40")});
    std::vector<char*> list(4, const_cast<char*>(text.c_str()));
    const int size = t::host_buffer_size(4 * (static_cast<long>(text.size()) + 1), 3);
    XTextProperty prop{};
    {
        GuardedNextMalloc guard(size);
        ASSERT_EQ(XmbTextListToTextProperty(dpy_, list.data(), 4, XCompoundTextStyle, &prop), Success);
        ASSERT_TRUE(guard.used());
    }
    EXPECT_LE(prop.nitems, static_cast<unsigned long>(size - 1));
    char** got = nullptr;
    int count = 0;
    ASSERT_EQ(XmbTextPropertyToTextList(dpy_, &prop, &got, &count), Success);
    ASSERT_GE(count, 1);
    EXPECT_EQ(got[0], text);  // 300 characters take 5,550 of 8,192 bytes
    for (int i = 1; i < count; ++i) EXPECT_EQ(std::string(got[i]), text.substr(0, std::strlen(got[i]))) << i;
    XFreeStringList(got);
    XFree(prop.value);
}

}  // namespace
