// "multiByte" and "wideChar" to "compoundText" through the real libX11.
#include <random>

#include "ctext.h"

namespace t = lcbig5hk_test;

namespace {

const std::string &A = t::ct_ascii, &B = t::ct_big5, &H = t::ct_hkscs;

TEST(CtDesignations, AreTheModulesFixedBytes) {
    // Hosts running this module read exactly these bytes: "??" where the
    // standard puts the segment length, and no STX behind the name.
    EXPECT_EQ(t::to_hex(A), "1B 28 42");
    EXPECT_EQ(t::to_hex(B), "1B 25 2F 32 3F 3F 4B 41 56 2D 42 49 47 35 2D 31");
    EXPECT_EQ(t::to_hex(H), "1B 25 2F 32 3F 3F 4B 41 56 2D 48 4B 53 43 53 2D 31");
}

struct EncodeCase {
    const char* name;
    const char* input;  // multibyte, hex
    int room;
    int ret;
    std::string output;
    int from_left;
};

std::string h(const char* s) { return t::hex(s); }

class MbstoctsCall : public ::testing::TestWithParam<EncodeCase> {};

// The room rule: a character is written only while w + n < R, its
// designation only together with it (w + d + n < R); the last byte of the
// room is never written.
TEST_P(MbstoctsCall, WritesDesignatedRuns) {
    const EncodeCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    ASSERT_TRUE(conv);
    const std::string input = t::hex(c.input);
    t::CtCall r = t::ct_bytes_call(conv.get(), input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(c.output));
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(input.size()) - c.from_left);
    EXPECT_EQ(r.to_left, c.room - static_cast<int>(r.bytes.size()));
}

const EncodeCase encode_cases[] = {
    {"Ascii", "41 42", 100, 0, A + "AB", 0},
    {"AsciiRoom4", "41", 4, 0, "", 1},
    {"AsciiRoom5", "41", 5, 0, A + "A", 0},
    {"Big5Room18", "A4 40", 18, 0, "", 2},
    {"Big5Room19", "A4 40", 19, 0, B + h("A4 40"), 0},
    {"HkscsRoom19", "88 40", 19, 0, "", 2},
    {"HkscsRoom20", "88 40", 20, 0, H + h("88 40"), 0},
    {"C6A1IsHkscs", "C6 A1", 100, 0, H + h("C6 A1"), 0},
    {"Mixed", "41 A4 40 42", 100, 0, A + "A" + B + h("A4 40") + A + "B", 0},
    {"ThreeCodeSets", "A4 40 88 40 A4 A1", 100, 0, B + h("A4 40") + H + h("88 40") + B + h("A4 A1"), 0},
    {"SkippedByteKeepsDesignation", "41 80 42", 100, 1, A + "AB", 0},
    {"EscAndZeroAreAscii", "1B 00 41", 100, 0, A + h("1B 00 41"), 0},
    {"TabAndLf", "09 41 0A", 100, 0, A + h("09 41 0A"), 0},
    {"NoRoomForNextDesignation", "41 A4 40", 10, 0, A + "A", 2},
    {"LastByteOfRoomStaysFree", "41 42", 5, 0, A + "A", 1},
    {"LeadByteAlone", "A4", 100, 1, "", 0},
    {"LeadByteAtEnd", "41 A4", 100, 1, A + "A", 0},
    {"TrailAfterBadLeadIsAscii", "A1 3F", 100, 1, A + "?", 0},
    // Out of room inside a double-byte run: whole characters only.
    {"RunFitsExactly", "A4 40 A4 41", 21, 0, B + h("A4 40 A4 41"), 0},
    {"RunCutBeforeItsSecondPair", "A4 40 A4 41", 20, 0, B + h("A4 40"), 2},
    {"RunCutOddRoom", "A4 40 A4 41 A4 42", 22, 0, B + h("A4 40 A4 41"), 2},
    {"NoRoomAtAll", "41", 0, 0, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, MbstoctsCall, ::testing::ValuesIn(encode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mbstocts, CountZeroOrBelowChangesNothing) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    for (int count : {0, -1}) {
        t::CtCall r = t::ct_bytes_call(conv.get(), "AB", 100, false, count);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 100);
    }
}

TEST(Mbstocts, EveryCallBeginsWithADesignation) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    for (int call = 0; call < 2; ++call) EXPECT_EQ(t::ct_bytes_call(conv.get(), "A", 100).bytes, A + "A");
}

// Whole texts converted in pieces by a caller with a small buffer: each piece
// is valid Compound Text on its own, and nothing is lost or doubled.
TEST(Mbstocts, ResumesAfterAStopForLackOfRoom) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    const std::string text = t::hex("41 42 A4 40 A4 41 88 40 43 09 A4 42");
    for (int room : {20, 21, 24, 30}) {
        std::string rest = text, pieces;
        for (int guard = 0; !rest.empty() && guard < 100; ++guard) {
            t::CtCall r = t::ct_bytes_call(conv.get(), rest, room);
            ASSERT_GT(r.consumed, 0) << "room " << room;
            ASSERT_LT(r.produced, room);
            pieces += r.bytes;
            rest.erase(0, r.consumed);
        }
        // Stripping the designations leaves the text.
        std::string bare = pieces;
        for (const std::string* d : {&B, &H, &A})
            for (std::size_t p; (p = bare.find(*d)) != std::string::npos;) bare.erase(p, d->size());
        EXPECT_EQ(t::to_hex(bare), t::to_hex(text)) << "room " << room;
    }
}

// ---------------------------------------------------------------------------
// Wide characters: the bytes are those that the C library gives for the whole
// text, whatever its shift state does between characters.

class Wcstocts : public ::testing::Test {
protected:
    t::Converter wide{t::big5hk_lcd(), XlcNWideChar, XlcNCompoundText};
    t::Converter multi{t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText};
};

TEST_F(Wcstocts, GivesTheMultibyteEncodersBytes) {
    ASSERT_TRUE(wide);
    const char* texts[] = {"41 A4 40 42", "A4 40 88 40 A4 A1", "1B 00 41", "09 41 0A"};
    for (const char* text : texts) {
        const std::string mb = t::hex(text);
        t::CtCall w = t::ct_from_wide_call(wide.get(), t::to_wide(mb), 100);
        t::CtCall m = t::ct_bytes_call(multi.get(), mb, 100);
        EXPECT_EQ(t::to_hex(w.bytes), t::to_hex(m.bytes)) << text;
        EXPECT_EQ(w.ret, 0);
        EXPECT_EQ(w.from_left, 0);
    }
}

struct WideCase {
    const char* name;
    std::wstring input;
    int room;
    int ret;
    std::string output;
    int from_left;
};

class WcstoctsCall : public ::testing::TestWithParam<WideCase> {};

TEST_P(WcstoctsCall, Converts) {
    const WideCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNWideChar, XlcNCompoundText);
    t::CtCall r = t::ct_from_wide_call(conv.get(), c.input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(c.output));
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(c.input.size()) - c.from_left);
    EXPECT_EQ(r.to_left, c.room - static_cast<int>(r.bytes.size()));
}

const WideCase wide_cases[] = {
    {"Zero", std::wstring(1, L'\0'), 100, 0, A + std::string(1, '\0'), 0},
    // U+00CA and U+00EA wait inside the C library for the next character.
    {"CircumflexAlone", L"\u00CA", 100, 0, H + h("88 66"), 0},
    {"CircumflexThenLetter", L"\u00CA" L"A", 100, 0, H + h("88 66") + A + "A", 0},
    {"CircumflexThenBig5", L"\u00CA\u4E00", 100, 0, H + h("88 66") + B + h("A4 40"), 0},
    {"CircumflexTwice", L"\u00EA\u00EA", 100, 0, H + h("88 A7 88 A7"), 0},
    // Two wide characters, one pair.
    {"ComposedPair", L"\u00CA\u0304", 100, 0, H + h("88 62"), 0},
    {"ComposedPairs", L"\u00CA\u030C\u00EA\u0304\u00EA\u030C", 100, 0, H + h("88 64 88 A3 88 A5"), 0},
    {"ComposedPairOutOfRoom", L"A\u00CA\u0304", 22, 0, A + "A", 2},
    {"CircumflexOutOfRoom", L"A\u00CA" L"B", 22, 0, A + "A", 2},
    // A character without bytes (the tag characters) or whose bytes begin no
    // character of the locale (U+0080 is the single byte 80) is skipped.
    {"TagCharacterSkipped", L"A\U000E0001" L"B", 100, 1, A + "AB", 0},
    {"SingleHighByteSkipped", L"A\u0080B", 100, 1, A + "AB", 0},
    // Nor are characters that the locale cannot write.
    {"RejectedSkipped", L"A\U0001F600B", 100, 1, A + "AB", 0},
    {"RejectedAfterCircumflex", L"\u00CA\u20AC" L"A", 100, 1, H + h("88 66") + A + "A", 0},
    {"OnlyRejected", L"\u20AC\u00A4", 100, 2, "", 0},
    {"Big5Room18", L"\u4E00", 18, 0, "", 1},
    {"Big5Room19", L"\u4E00", 19, 0, B + h("A4 40"), 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WcstoctsCall, ::testing::ValuesIn(wide_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wcstocts, CountZeroOrBelowChangesNothing) {
    const std::wstring text = L"AB";
    for (int count : {0, -1}) {
        t::GuardedBuffer in(text.data(), text.size() * sizeof(wchar_t));
        t::GuardedBuffer out(100);
        XPointer from = in.data(), to = out.data();
        int fl = count, tl = 100;
        EXPECT_EQ(_XlcConvert(wide.get(), &from, &fl, &to, &tl, nullptr, 0), 0);
        EXPECT_EQ(from, in.data());
        EXPECT_EQ(to, out.data());
        EXPECT_EQ(fl, count);
        EXPECT_EQ(tl, 100);
    }
}

// Random wide texts of characters that the locale knows, composing ones
// among them: one call gives what the multibyte encoder makes of wcstombs'
// bytes for the whole text.
TEST_F(Wcstocts, RandomTextsMatchTheMultibyteEncoder) {
    const std::wstring pool = L"Aa \t\n~\u00CA\u00EA\u0304\u030C\u4E00\u4E01\u31C0\u43F0\u2460\u3059\U00020547\U00027607";
    std::mt19937 rng(4);
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        const int length = 1 + static_cast<int>(rng() % 12);
        while (static_cast<int>(text.size()) < length) {
            wchar_t wc = pool[rng() % pool.size()];
            // A combining mark stands only behind the letter it composes with.
            if ((wc == L'\u0304' || wc == L'\u030C') && (text.empty() || (text.back() != L'\u00CA' && text.back() != L'\u00EA')))
                continue;
            text.push_back(wc);
        }
        const std::string mb = t::to_multibyte(text);
        t::CtCall w = t::ct_from_wide_call(wide.get(), text, 1000);
        t::CtCall m = t::ct_bytes_call(multi.get(), mb, 1000);
        ASSERT_EQ(t::to_hex(w.bytes), t::to_hex(m.bytes)) << t::to_hex(mb);
        ASSERT_EQ(w.from_left, 0);
        ASSERT_EQ(w.ret, 0);
    }
}

}  // namespace
