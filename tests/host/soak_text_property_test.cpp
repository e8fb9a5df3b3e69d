// Soak through libX11's public text property API on a private X server:
// many thousands of random texts (valid, invalid, huge, empty, lists of
// strings) through XmbTextListToTextProperty, XwcTextListToTextProperty,
// XmbTextPropertyToTextList and XwcTextPropertyToTextList, and random
// Compound Text properties back.  Each item runs under an alarm: a hang
// ends the test.  Valid text comes back unchanged, and the heap does not
// grow once warm.
//
// LCBIG5HK_SOAK_ITEMS sets the number of items (default 20000, about half a
// minute); LCBIG5HK_SOAK_SEED the seed.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host.h"
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace t = lcbig5hk_test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool heap_measurable = false;  // the sanitizer's allocator keeps freed memory in quarantine
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool heap_measurable = false;
#else
constexpr bool heap_measurable = true;
#endif
#else
constexpr bool heap_measurable = true;
#endif

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// What the alarm handler prints: the item that hung.
char current_item[128];

void on_alarm(int) {
    const char prefix[] = "soak: no answer within the time limit: ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, current_item, strlen(current_item));
    (void)!write(2, "\n", 1);
    _exit(3);
}

class Texts {
public:
    explicit Texts(unsigned seed) : rng_(seed) {}
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // A character of the three code sets that the C library maps and writes
    // back as the same bytes; ASCII only as Compound Text carries it as text.
    std::string valid_char(int cls) {
        for (;;) {
            std::string c;
            if (cls == 0) {
                const int k = below(97);
                c = std::string(1, k == 95 ? '\t' : k == 96 ? '\n' : static_cast<char>(0x20 + k));
            } else {
                const int lead = cls == 1 ? 0xA4 + below(0xC6 - 0xA4) : 0x87 + below(0xA0 - 0x87 + 1);
                const int t = below(2) ? 0x40 + below(0x3F) : 0xA1 + below(0x5E);
                c = {static_cast<char>(lead), static_cast<char>(t)};
            }
            if (cls == 0) return c;
            wchar_t w[3];
            const std::size_t n = std::mbstowcs(w, c.c_str(), 3);
            if (n == static_cast<std::size_t>(-1) || n == 0) continue;
            if (t::to_multibyte(std::wstring(w, n)) == c) return c;
        }
    }

    // Valid text of `chars` characters in runs of one class.
    std::string valid(int chars, int mean_run) {
        std::string s;
        int cls = below(3), previous = -1;
        for (int i = 0; i < chars; ++i) {
            if (below(mean_run) == 0) cls = below(3);
            if (cls != previous) ++runs;
            previous = cls;
            s += valid_char(cls);
        }
        return s;
    }

    long runs = 0;  // runs made so far

    // Any bytes but zero.
    std::string noise(int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(1 + below(255));
        return s;
    }

    // Bytes that look like the module's Compound Text: designations, pairs,
    // cut-off designations, control bytes.
    std::string ct_like(int parts) {
        static const std::string pieces[] = {t::ct_ascii, t::ct_big5, t::ct_hkscs, "\x1b%/2", "\x1b", "\x1b$)A",
                                             std::string(1, '\0')};
        std::string s;
        for (int i = 0; i < parts; ++i) {
            const int k = below(10);
            if (k < 7) s += pieces[k];
            else if (k == 7) s += valid(1 + below(8), 4);
            else s += noise(1 + below(6));
        }
        return s;
    }

private:
    std::mt19937 rng_;
};

struct Figures {
    long items = 0, valid = 0, invalid = 0, huge = 0, empty = 0, properties = 0, wide = 0;
    long bytes = 0;
};

// The module's Compound Text is at most 18 bytes per character, but libX11
// sizes its buffer at three bytes per byte (BUFSIZ at least) and cuts off
// what does not fit, so the valid texts stay within that size.  Whether the
// Compound Text of a list (made with `runs` runs) fits the buffer libX11
// gives it: a designation of at most 17 bytes per run, the text, a NUL per
// string.
bool fits_libx11_buffer(const std::vector<std::string>& list, long runs) {
    long text = 0;
    for (const auto& s : list) text += static_cast<long>(s.size()) + 1;
    return text + 17 * runs <= t::host_buffer_size(text, 3);
}

// libX11 drops the NUL behind the last string of a property, so a list of
// one empty string makes an empty property, which reads back as no strings.
int expected_count(const std::vector<std::string>& list) {
    return list.size() == 1 && list[0].empty() ? 0 : static_cast<int>(list.size());
}

// A text list through Compound Text and back: libX11 hands back the same
// strings.
void mb_round_trip(Display* dpy, const std::vector<std::string>& list, XICCEncodingStyle style) {
    std::vector<char*> ptrs;
    for (const auto& s : list) ptrs.push_back(const_cast<char*>(s.c_str()));
    XTextProperty prop{};
    ASSERT_EQ(XmbTextListToTextProperty(dpy, ptrs.data(), static_cast<int>(ptrs.size()), style, &prop), Success);
    char** back = nullptr;
    int count = 0;
    ASSERT_EQ(XmbTextPropertyToTextList(dpy, &prop, &back, &count), Success);
    ASSERT_EQ(count, expected_count(list));
    for (int i = 0; i < count; ++i) ASSERT_EQ(t::to_hex(back[i], strlen(back[i])), t::to_hex(list[i])) << "string " << i;
    XFreeStringList(back);
    XFree(prop.value);
}

void wc_round_trip(Display* dpy, const std::vector<std::string>& list) {
    std::vector<std::wstring> wide;
    for (const auto& s : list) wide.push_back(t::to_wide(s));
    std::vector<wchar_t*> ptrs;
    for (auto& w : wide) ptrs.push_back(w.data());
    XTextProperty prop{};
    ASSERT_EQ(XwcTextListToTextProperty(dpy, ptrs.data(), static_cast<int>(ptrs.size()), XCompoundTextStyle, &prop),
              Success);
    wchar_t** back = nullptr;
    int count = 0;
    ASSERT_EQ(XwcTextPropertyToTextList(dpy, &prop, &back, &count), Success);
    ASSERT_EQ(count, expected_count(list));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(wide[i] == back[i]) << "wide string " << i;
    XwcFreeStringList(back);
    XFree(prop.value);
}

// A property decoded both ways, whatever it holds: libX11 hands back string
// lists that can be freed.
void decode_both_ways(Display* dpy, XTextProperty* prop) {
    char** back = nullptr;
    int count = 0;
    if (XmbTextPropertyToTextList(dpy, prop, &back, &count) >= Success && back) {
        for (int i = 0; i < count; ++i) ASSERT_NE(back[i], nullptr);
        XFreeStringList(back);
    }
    wchar_t** wback = nullptr;
    if (XwcTextPropertyToTextList(dpy, prop, &wback, &count) >= Success && wback) XwcFreeStringList(wback);
}

// Invalid text: whatever libX11 and the module make of it, it converts and
// frees without harm.
void mb_anything(Display* dpy, const std::vector<std::string>& list, XICCEncodingStyle style) {
    std::vector<char*> ptrs;
    for (const auto& s : list) ptrs.push_back(const_cast<char*>(s.c_str()));
    XTextProperty prop{};
    if (XmbTextListToTextProperty(dpy, ptrs.data(), static_cast<int>(ptrs.size()), style, &prop) < Success) return;
    decode_both_ways(dpy, &prop);
    XFree(prop.value);
}

// A Compound Text property from elsewhere, of any bytes.
void property_anything(Display* dpy, Atom ct, const std::string& value) {
    XTextProperty prop{};
    prop.value = reinterpret_cast<unsigned char*>(const_cast<char*>(value.data()));
    prop.encoding = ct;
    prop.format = 8;
    prop.nitems = value.size();
    decode_both_ways(dpy, &prop);
}

TEST(Soak, RandomTextsThroughTheTextPropertyFunctions) {
    t::Xvfb server;
    ASSERT_TRUE(server.running());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Atom ct = XInternAtom(dpy, "COMPOUND_TEXT", False);
    const long items = env_number("LCBIG5HK_SOAK_ITEMS", 20000);
    const unsigned seed = static_cast<unsigned>(env_number("LCBIG5HK_SOAK_SEED", 20240606));
    Texts texts(seed);
    Figures f;
    signal(SIGALRM, on_alarm);

    const long warm = items / 10;
    std::size_t heap_warm = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < items; ++i) {
        if (i == warm) heap_warm = mallinfo2().uordblks;
        const int kind = texts.below(100);
        std::snprintf(current_item, sizeof current_item, "item %ld of kind %d (seed %u)", i, kind, seed);
        alarm(10);
        std::vector<std::string> list(kind < 70 ? 1 + texts.below(kind < 40 ? 2 : 8) : 1);
        if (kind < 50) {
            // Valid text, short or of some hundreds of characters, in short or long runs.
            for (int mean_run = 1 + texts.below(40);; mean_run *= 4) {
                texts.runs = 0;
                for (auto& s : list) s = texts.valid(texts.below(kind < 25 ? 16 : 300), mean_run);
                if (fits_libx11_buffer(list, texts.runs)) break;
            }
            mb_round_trip(dpy, list, kind % 5 == 0 ? XStdICCTextStyle : XCompoundTextStyle);
            if (kind % 2) wc_round_trip(dpy, list);
            ++f.valid;
            f.wide += kind % 2;
        } else if (kind < 60) {
            // Empty strings among others.
            for (auto& s : list) s = texts.below(2) ? std::string() : texts.valid(texts.below(8), 3);
            mb_round_trip(dpy, list, XCompoundTextStyle);
            wc_round_trip(dpy, list);
            ++f.empty;
        } else if (kind < 75) {
            for (auto& s : list) s = texts.noise(texts.below(200));
            mb_anything(dpy, list, static_cast<XICCEncodingStyle>(texts.below(5)));
            ++f.invalid;
        } else if (kind < 77) {
            // Huge: tens of thousands of characters in long runs, whose
            // Compound Text stays within libX11's buffer.
            list[0] = texts.valid(20000 + texts.below(40000), 2000);
            mb_round_trip(dpy, list, XCompoundTextStyle);
            wc_round_trip(dpy, list);
            ++f.huge;
        } else {
            const std::string value = texts.below(2) ? texts.ct_like(1 + texts.below(20)) : texts.noise(texts.below(100));
            property_anything(dpy, ct, value);
            ++f.properties;
        }
        alarm(0);
        for (const auto& s : list) f.bytes += static_cast<long>(s.size());
        ++f.items;
        if (HasFatalFailure()) {
            ADD_FAILURE() << current_item;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t heap_end = mallinfo2().uordblks;
    XCloseDisplay(dpy);

    std::printf("soak: %ld items in %.1f s (%ld valid lists, %ld of them also as wide text, %ld with empty strings, "
                "%ld invalid, %ld huge, %ld foreign properties; %ld bytes of text)\n",
                f.items, seconds, f.valid, f.wide, f.empty, f.invalid, f.huge, f.properties, f.bytes);
    if (heap_measurable) {
        std::printf("soak: heap in use after warm-up %zu bytes, at the end %zu bytes\n", heap_warm, heap_end);
        EXPECT_LT(static_cast<long>(heap_end) - static_cast<long>(heap_warm), 256 * 1024) << "the heap grew";
    }
}

}  // namespace
