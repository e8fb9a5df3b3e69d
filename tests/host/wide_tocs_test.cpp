// "wideChar" to "charSet" through the real libX11: wide text cut into runs
// of one charset, with glibc's stateful Big5-HKSCS wcrtomb underneath.
#include <random>
#include <thread>

#include "host.h"
#include "wide.h"

namespace t = lcbig5hk_test;

namespace {

constexpr const char* ascii = "ISO8859-1:GL";
constexpr const char* big5 = "BIG5-0:GLGR";
constexpr const char* hkscs = "BIG5HKSCS-0:GLGR";

// Wide characters with something particular about them in glibc's mapping.
constexpr wchar_t e_circumflex_cap = 0xCA;  // waits in the state for the next character
constexpr wchar_t e_circumflex = 0xEA;      // likewise
constexpr wchar_t macron = 0x304;           // composes with them: U+00CA U+0304 = 88 62
constexpr wchar_t caron = 0x30C;            // U+00CA U+030C = 88 64
constexpr wchar_t tag = 0xE0001;            // no bytes at all: unconvertible
constexpr wchar_t emoji = 0x1F600;          // rejected by the C library
constexpr wchar_t yi = 0x4E00;              // Big5 A4 40
constexpr wchar_t hk = 0x31C0;              // HKSCS 88 40

struct RunCase {
    const char* name;
    std::wstring input;
    int room;
    int ret;
    const char* output;  // hex
    int from_left;
    const char* charset;  // "" for null
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class WcstocsCall : public ::testing::TestWithParam<RunCase> {};

TEST_P(WcstocsCall, ConvertsOneRun) {
    const RunCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    ASSERT_TRUE(conv);
    t::CallResult r = t::convert_wide(conv.get(), c.input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(t::hex(c.output)));
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(c.input.size()) - c.from_left);
    if (c.ret < 0) {
        // A failed call changes nothing of the caller's.
        EXPECT_EQ(r.to_left, c.room);
        EXPECT_EQ(r.charset, t::untouched_charset());
    } else {
        EXPECT_EQ(r.room_used, static_cast<long>(r.bytes.size()));
        EXPECT_EQ(t::charset_name(r.charset), c.charset);
    }
}

const RunCase wcstocs_cases[] = {
    {"Big5RunEndsAtHkscs", {yi, yi, hk}, 100, 0, "A4 40 A4 40", 1, big5},
    {"HkscsRun", {hk, hk}, 100, 0, "88 40 88 40", 0, hkscs},
    {"AsciiRunEndsAtBig5", {L'a', L'b', yi}, 100, 0, "61 62", 1, ascii},
    {"UnconvertibleAroundAscii", {tag, L'a', tag}, 100, 2, "61", 0, ascii},
    {"OnlyUnconvertible", {tag, tag, tag}, 100, 3, "", 0, ""},
    {"NullWideCharIsAsciiZero", {L'\0', L'a'}, 100, 0, "00 61", 0, ascii},
    {"ExactRoom", {yi, yi}, 4, 0, "A4 40 A4 40", 0, big5},
    // Lack of room ends the call in front of the character once something
    // was consumed; that character comes with the next call.
    {"OneByteShort", {yi, yi}, 3, 0, "A4 40", 1, big5},
    {"AsciiOutOfRoom", {L'a', L'b', L'c'}, 2, 0, "61 62", 1, ascii},
    {"UnconvertibleThenNoRoom", {tag, yi}, 1, 1, "", 1, ""},
    {"PairWithoutRoomFails", {yi}, 1, -1, "", 1, ""},
    {"NoRoomFails", {L'a'}, 0, -1, "", 1, ""},
    // A character the locale cannot write is skipped and counted like one
    // without a code set, wherever it stands: libX11 stops drawing and
    // measuring a text at a failed call.
    {"RejectedIsSkipped", {L'a', emoji, L'b'}, 100, 1, "61 62", 0, ascii},
    {"RejectedFirstIsSkipped", {emoji, L'a'}, 100, 1, "61", 0, ascii},
    {"LoneMacronIsSkipped", {macron}, 100, 1, "", 0, ""},
    // The characters that wait in the C library's state.
    {"ComposedPairIsOneCharacter", {e_circumflex_cap, macron, L'a'}, 100, 0, "88 62", 1, hkscs},
    {"ComposedCaron", {e_circumflex, caron}, 100, 0, "88 A5", 0, hkscs},
    {"WaitingThenBig5", {e_circumflex_cap, yi}, 100, 0, "88 66", 1, hkscs},
    {"WaitingThenHkscs", {e_circumflex_cap, hk}, 100, 0, "88 66 88 40", 0, hkscs},
    {"WaitingThenAscii", {e_circumflex, L'a'}, 100, 0, "88 A7", 1, hkscs},
    {"WaitingAtTheEnd", {hk, e_circumflex_cap}, 100, 0, "88 40 88 66", 0, hkscs},
    {"WaitingTwice", {e_circumflex_cap, e_circumflex_cap, caron}, 100, 0, "88 66 88 64", 0, hkscs},
    {"WaitingThenTag", {e_circumflex_cap, tag, hk}, 100, 1, "88 66 88 40", 0, hkscs},
    {"WaitingThenNull", {e_circumflex, L'\0'}, 100, 0, "88 A7", 1, hkscs},
    {"WaitingThenRejected", {e_circumflex_cap, emoji}, 100, 1, "88 66", 0, hkscs},
    {"WaitingThenRejectedAfterPair", {hk, e_circumflex_cap, emoji, hk}, 100, 1, "88 40 88 66 88 40", 0, hkscs},
    {"ComposedPairWithoutRoom", {hk, e_circumflex_cap, macron}, 3, 0, "88 40", 2, hkscs},
    {"WaitingWithoutRoom", {hk, e_circumflex_cap, yi}, 2, 0, "88 40", 2, hkscs},
};

INSTANTIATE_TEST_SUITE_P(Cases, WcstocsCall, ::testing::ValuesIn(wcstocs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Wcstocs, EmptyInputFailsWithoutReading) {
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    for (int count : {0, -1}) {
        t::CallResult r = t::convert_wide_count(conv.get(), L"", count, 10);
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 10);
        EXPECT_EQ(r.charset, t::untouched_charset());
    }
}

TEST(Wcstocs, NumArgsZeroLeavesArgsAlone) {
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    t::CallResult r = t::convert_wide(conv.get(), {yi, L'a'}, 10, 0);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(t::to_hex(r.bytes), "A4 40");
    EXPECT_EQ(r.from_left, 1);
    EXPECT_EQ(r.charset, t::untouched_charset());
}

TEST(Wcstocs, LocaleWithTwoCodeSetsFailsOnlyAtHkscs) {
    XLCd lcd = t::two_code_set_lcd();
    ASSERT_NE(lcd, nullptr);
    t::Converter conv(lcd, XlcNWideChar, XlcNCharSet);
    ASSERT_TRUE(conv);
    t::CallResult r = t::convert_wide(conv.get(), {hk}, 10);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.from_left, 1);
    EXPECT_EQ(r.charset, t::untouched_charset());
    r = t::convert_wide(conv.get(), {tag, hk}, 10);  // nothing was converted before it
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.from_left, 2);
    r = t::convert_wide(conv.get(), {yi, hk}, 10);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(t::to_hex(r.bytes), "A4 40");
    EXPECT_EQ(r.from_left, 1);
    r = t::convert_wide(conv.get(), {L'a', e_circumflex_cap, macron}, 10);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.bytes, "a");
    EXPECT_EQ(r.from_left, 2);
}

// Random text of the characters that trouble a per-character conversion,
// mixed with plain ones.  Never a rejected character: every text has a
// wcstombs reference.
std::wstring random_text(std::mt19937& rng, int length) {
    static const wchar_t pool[] = {e_circumflex_cap, e_circumflex, e_circumflex_cap, e_circumflex, macron, caron,
                                   tag, 0xE007F, 0xE0000, L'a', L'Z', L'\0', L' ', yi, 0x4E11, 0x79D4, hk, 0x43F0,
                                   0x2460, 0x7881};
    std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
    std::wstring s;
    for (int i = 0; i < length; ++i) {
        wchar_t c = pool[pick(rng)];
        // A combining mark only where glibc accepts it: after U+00CA or U+00EA.
        if ((c == macron || c == caron) && (s.empty() || (s.back() != e_circumflex_cap && s.back() != e_circumflex)))
            c = L'a';
        s.push_back(c);
    }
    return s;
}

// The bytes of the runs, over all the calls that convert a text, are
// exactly what wcstombs gives for the whole text, whatever room each call
// has; and every run holds the bytes of its charset only.
TEST(Wcstocs, RunsRebuildWcstombsOfRandomText) {
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> length(0, 40);
    int texts = 0;
    for (; texts < 3000; ++texts) {
        const std::wstring text = random_text(rng, length(rng));
        const std::string expected = t::to_multibyte(text);
        for (int room : {2, 3, 5, 8192}) {
            int rest = -1;
            auto runs = t::wide_runs_of(conv.get(), text, room, &rest);
            ASSERT_EQ(rest, 0) << "text " << texts << " room " << room;
            ASSERT_EQ(t::to_hex(t::joined(runs)), t::to_hex(expected)) << "text " << texts << " room " << room;
            for (const auto& run : runs) {
                // An ASCII run holds bytes below 80 only; a double-byte run
                // whole pairs, each led by a byte of 81 or more.
                bool sound = run.charset == ascii || run.bytes.size() % 2 == 0;
                for (std::size_t b = 0; b < run.bytes.size(); b += run.charset == ascii ? 1 : 2)
                    sound = sound && (static_cast<unsigned char>(run.bytes[b]) >= 0x81) == (run.charset != ascii);
                ASSERT_TRUE(sound) << run.charset << ": " << t::to_hex(run.bytes);
            }
        }
    }
    std::printf("random texts: %d, each with rooms 2, 3, 5 and 8192\n", texts);
}

// Threads that convert at the same time, on one converter object, get
// exactly what a single thread gets.  A conversion through a state shared by
// the process (wctomb) mixes up the waiting characters of the threads.
TEST(Wcstocs, ThreadsDoNotInterfere) {
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    std::mt19937 rng(7);
    std::vector<std::wstring> texts;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        texts.push_back(random_text(rng, 200));
        expected.push_back(t::to_multibyte(texts.back()));
    }
    std::vector<int> mismatches(texts.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 300; ++round)
                if (t::joined(t::wide_runs_of(conv.get(), texts[i], 3 + round % 7)) != expected[i]) ++mismatches[i];
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

// No input count or room makes the converter touch memory past the exact
// input (wide characters) or the exact room.
TEST(Wcstocs, NeverReadsOrWritesPastTheBuffers) {
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCharSet);
    const std::wstring samples[] = {{e_circumflex_cap},
                                    {hk, e_circumflex},
                                    {e_circumflex_cap, macron},
                                    {e_circumflex, e_circumflex, caron, yi},
                                    {e_circumflex_cap, emoji},
                                    {L'a', tag, L'b', L'\0', yi, hk, e_circumflex_cap}};
    for (const auto& s : samples)
        for (int count = 0; count <= static_cast<int>(s.size()); ++count)
            for (int room = 0; room <= 2 * static_cast<int>(s.size()) + 1; ++room)
                (void)t::convert_wide_count(conv.get(), s.substr(0, count), count, room);
}

// libX11's "wideChar" to "utf8String" has no converter of its own: libX11
// chains this converter's runs with its charset-to-UTF-8 tables.  It must
// give what the multibyte form of the same text gives, and end for every
// room, even one that ends inside a character.
TEST(Wcstocs, WideToUtf8ThroughLibX11) {
    XLCd lcd = t::big5hk_lcd();
    t::Converter wide_conv(lcd, XlcNWideChar, XlcNUtf8String);
    t::Converter mb_conv(lcd, XlcNMultiByte, XlcNUtf8String);
    ASSERT_TRUE(wide_conv);
    ASSERT_TRUE(mb_conv);
    const std::wstring text = {L'A', yi, hk, e_circumflex_cap, e_circumflex, caron, tag, L'B'};
    const std::string mb = t::to_multibyte(text);
    char expected[64];
    XPointer from = const_cast<char*>(mb.data()), to = expected;
    int from_left = static_cast<int>(mb.size()), to_left = sizeof expected;
    ASSERT_EQ(_XlcConvert(mb_conv.get(), &from, &from_left, &to, &to_left, nullptr, 0), 0);
    const std::string utf8(expected, to);
    ASSERT_EQ(utf8.substr(0, 4), "A\xe4\xb8\x80");

    for (int room = 0; room <= static_cast<int>(utf8.size()); ++room) {
        t::GuardedBuffer in(text.data(), text.size() * sizeof(wchar_t));
        t::GuardedBuffer out(room);
        XPointer wfrom = in.data(), wto = out.data();
        int wfrom_left = static_cast<int>(text.size()), wto_left = room;
        const int ret = _XlcConvert(wide_conv.get(), &wfrom, &wfrom_left, &wto, &wto_left, nullptr, 0);
        if (room == static_cast<int>(utf8.size())) {
            EXPECT_EQ(ret, 1);  // the tag character
            EXPECT_EQ(wfrom_left, 0);
            EXPECT_EQ(std::string(out.data(), wto), utf8);
        }
    }
}

}  // namespace
