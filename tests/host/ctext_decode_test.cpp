// "compoundText" to "multiByte" and "wideChar" through the real libX11.
// Every input lies right in front of a PROT_NONE page, so a decoder that
// compares a byte past the end of its input (a designation cut off by the
// end, a lead byte as the last byte) faults.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <iconv.h>

#include "ctext.h"
#include "other_locales.h"

namespace t = lcbig5hk_test;

namespace {

const std::string &A = t::ct_ascii, &B = t::ct_big5, &H = t::ct_hkscs;
std::string h(const char* s) { return t::hex(s); }

// What mbstowcs makes of a multibyte text without zero bytes (composed
// pairs give two wide characters).
std::wstring wide_of(const std::string& mb) {
    std::wstring out(mb.size() + 1, L'\0');
    const std::size_t n = std::mbstowcs(out.data(), mb.c_str(), out.size());
    out.resize(n == static_cast<std::size_t>(-1) ? 0 : n);
    return out;
}

struct DecodeCase {
    const char* name;
    std::string input;
    int room;  // bytes
    std::string output;
    int from_left;
    int ret;
    int to_left;
};

class CtstombsCall : public ::testing::TestWithParam<DecodeCase> {};

// The count-only pass (null output cursor) moves the input cursor, counts
// the room down and returns exactly as the writing pass does.
TEST_P(CtstombsCall, DecodesAndCountsAlike) {
    const DecodeCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    ASSERT_TRUE(conv);
    for (bool count_only : {false, true}) {
        SCOPED_TRACE(count_only ? "count-only" : "writing");
        t::CtCall r = t::ct_bytes_call(conv.get(), c.input, c.room, count_only);
        if (!count_only) {
            EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(c.output));
        } else {
            EXPECT_TRUE(r.to_null);
        }
        EXPECT_EQ(r.consumed, static_cast<long>(c.input.size()) - c.from_left);
        EXPECT_EQ(r.from_left, c.from_left);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_EQ(r.to_left, c.to_left);
    }
}

const DecodeCase decode_cases[] = {
    {"PlainAscii", "abc", 10, "abc", 0, 0, 7},
    {"ControlBytesDropped", h("61 01 62 09 63 0A 64 7F 1F 20"), 20, h("61 62 09 63 0A 64 7F 20"), 0, 2, 12},
    {"ZeroByteDropped", h("61 00 62"), 10, "ab", 0, 1, 8},
    {"PairsWithoutDesignation", h("A4 40 A4 A1"), 10, "@", 0, 3, 9},
    {"AsciiDesignation", A + "hi" + h("01") + "x", 10, "hix", 0, 1, 7},
    {"Big5Run", B + h("A4 40 A4 A1") + A + "ok", 10, h("A4 40 A4 A1 6F 6B"), 0, 0, 4},
    {"HkscsRun", H + h("88 40 FE FE"), 10, h("88 40 FE FE"), 0, 0, 6},
    {"RunEndsAtAscii", B + h("A4 40") + "A" + h("A4 40"), 10, h("A4 40 41 40"), 0, 1, 6},
    {"Trail7FPasses", B + h("A4 7F"), 10, h("A4 7F"), 0, 0, 8},
    {"BadTrailEndsRun", B + h("A4 20") + "xy", 10, " xy", 0, 1, 7},
    {"NameGoesOnIsText", B + "0", 10, "0", 0, 0, 9},
    {"DesignationAlone", B, 10, "", 0, 0, 10},
    {"LeadByteLastInRun", B + h("A4"), 10, "", 0, 1, 10},
    // Standard Compound Text of other producers: designations into GL and
    // GR, extended segments, UTF-8 segments (tests/host/foreign_ctext_test
    // reads what libX11 writes in other locales).
    {"Gb2312IntoGrAlone", h("1B 24 29 41"), 10, "", 0, 0, 10},
    {"JisX0208InGl", h("1B 24 28 42 39 61 39 41 1B 28 42") + "!", 10, h("AD BB B4 E4 21"), 0, 0, 5},
    {"Latin1RightHalfFromTheStart", h("E9 D7"), 10, h("88 6D A1 D1"), 0, 0, 6},
    {"CharacterTheLocaleLacksDropped", h("1B 2D 41 41 A4 42"), 10, "AB", 0, 1, 8},
    {"DroppedCharactersCountOneEach", h("1B 24 29 43 B0 A1 B0 A2") + "a", 10, "a", 0, 2, 9},
    // The C library's TCVN decoder holds a letter back for its marks: a
    // letter the locale lacks must not take the next character with it.
    {"HeldBackLetterDroppedAlone", h("1B 25 2F 31 80 8C") + "tcvn-5712" + h("02 BA 2B"), 10, "+", 0, 1, 9},
    {"HeldBackLetterFailsBehindItself", h("1B 25 2F 31 80 8D") + "tcvn-5712" + h("02 6F FD 2E"), 10, "o.", 0, 1, 8},
    // U+0080 is the one byte 80 to the C library, and a control.
    {"U0080Dropped", h("1B 25 47 C2 80 61 1B 25 40"), 10, "a", 0, 1, 9},
    // Control characters of other charsets are dropped like control bytes.
    {"ControlsInSegmentsDropped", h("1B 25 47 61 00 62 01 09 C2 9B 1B 25 40"), 10, "ab\t", 0, 3, 7},
    {"Big5Segment", h("1B 25 2F 32 80 89") + "big5-0" + h("02 AD BB") + "x", 10, h("AD BB") + "x", 0, 0, 7},
    {"SegmentNameAnyCase", h("1B 25 2F 32 80 8E") + "BIG5HKSCS-0" + h("02 92 5D"), 10, h("92 5D"), 0, 0, 8},
    {"UnknownSegmentDroppedWhole", h("1B 25 2F 32 80 8B") + "ABCDEF" + h("02 A4 A1 A4 40") + "x", 20, "x", 0, 2, 19},
    {"TheModuleNameAsAStandardSegment", h("1B 25 2F 32 80 8C") + "KAV-BIG5-1" + h("02 A4 40"), 30, "@", 0, 1, 29},
    {"SegmentLengthPastTheEnd", h("1B 25 2F 32 80 90") + "big5-0" + h("02 AD BB"), 20, "%/2big5-0", 0, 6, 11},
    {"Utf8Segment", h("1B 25 47 E5 93 8B 1B 25 40") + "a", 10, h("92 5D") + "a", 0, 0, 7},
    // The locale writes U+00CA (U+00EA) with U+0304 or U+030C behind it as
    // one pair, and alone as another; a lone mark it lacks.
    {"Utf8SegmentComposedPairs", h("1B 25 47 C3 8A CC 84 C3 AA CC 8C C3 8A 78 CC 84 1B 25 40"), 10,
     h("88 62 88 A5 88 66") + "x", 0, 1, 3},
    {"DirectionSkipped", h("9B 31 5D") + "a" + h("9B 5D"), 10, "a", 0, 0, 9},
    {"UnknownSetDropsItsCharacters", h("1B 24 28 30 21 21 21 21 1B 28 42") + "a", 10, "a", 0, 2, 9},
    {"EscapeOfNoMeaningLosesItsEscapeByte", h("1B 35") + "x", 10, "5x", 0, 1, 8},
    {"EscLast", h("61 1B"), 10, "a", 0, 1, 9},
    {"EscParenLast", h("1B 28"), 10, "(", 0, 1, 9},
    // Lack of room: the input cursor stops right after the last character
    // produced; the result counts the dropped bytes before it and the input
    // left.  The decoder may fill its room to the last byte.
    {"AsciiOutOfRoom", "abcdef", 3, "abc", 3, 3, 0},
    {"Big5OutOfRoom", B + h("A4 40 A4 A1 A4 A2"), 3, h("A4 40"), 4, 4, 1},
    {"PairThenAsciiOutOfRoom", B + h("A4 40") + "a", 2, h("A4 40"), 1, 1, 0},
    {"DroppingNeedsNoRoom", h("01 02"), 0, "", 0, 2, 0},
    {"DroppedThenOutOfRoom", h("01 02") + "abc", 1, "a", 2, 4, 0},
    {"DesignationHandedBack", "a" + B + h("A4 40"), 2, "a", 18, 18, 1},
    {"DroppedAndDesignationHandedBack", "a" + h("01") + A + "b", 1, "a", 5, 5, 0},
    // A call that can consume nothing fails and changes nothing, so that
    // libX11's loops that call until the input is used up end.
    {"NothingFitsFails", B + h("A4 40"), 1, "", 18, -1, 1},
    {"NoRoomFails", "ab", 0, "", 2, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CtstombsCall, ::testing::ValuesIn(decode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ctstombs, CountZeroOrBelowChangesNothing) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    for (int count : {0, -1}) {
        t::CtCall r = t::ct_bytes_call(conv.get(), "ab", 10, false, count);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 10);
    }
}

// Every designation cut off by the end of the input: no match, the escape
// byte is dropped and the rest comes out as text; nothing past the end is
// compared (the guard page right behind the input).
TEST(Ctstombs, DesignationCutOffByTheEndDoesNotMatch) {
    t::Converter mb(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    t::Converter wc(t::big5hk_lcd(), XlcNCompoundText, XlcNWideChar);
    for (const std::string* d : {&A, &B, &H}) {
        for (std::size_t n = 1; n < d->size(); ++n) {
            const std::string cut = "x" + d->substr(0, n);
            SCOPED_TRACE(t::to_hex(cut));
            t::CtCall r = t::ct_bytes_call(mb.get(), cut, 40);
            EXPECT_EQ(r.bytes, "x" + d->substr(1, n - 1));
            EXPECT_EQ(r.ret, 1);
            EXPECT_EQ(r.from_left, 0);
            t::CtCall w = t::ct_to_wide_call(wc.get(), cut, 40);
            EXPECT_EQ(w.wide, wide_of("x" + d->substr(1, n - 1)));
            EXPECT_EQ(w.ret, 1);
        }
    }
}

// A stop for lack of room right before a designation (with dropped bytes in
// between) resumes: the next call reads the designation again.
TEST(Ctstombs, ResumesAtTheDesignationAfterAStop) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    const std::string text = "ab" + h("01") + B + h("A4 40") + H + h("88 40") + h("01") + A + "c";
    const std::string whole = "ab" + h("A4 40 88 40") + "c";
    for (int room : {2, 3, 4, 5}) {
        std::string rest = text, out;
        for (int guard = 0; !rest.empty() && guard < 20; ++guard) {
            t::CtCall r = t::ct_bytes_call(conv.get(), rest, room);
            out += r.bytes;
            rest.erase(0, r.consumed);
        }
        EXPECT_EQ(t::to_hex(out), t::to_hex(whole)) << "room " << room;
    }
}

// A stop inside a double-byte run past its first pair cannot be resumed:
// the next call starts without the designation.
TEST(Ctstombs, StopInsideARunLosesTheRestOfTheRun) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    const std::string text = B + h("A4 40 A4 41");
    t::CtCall first = t::ct_bytes_call(conv.get(), text, 2);
    EXPECT_EQ(t::to_hex(first.bytes), "A4 40");
    EXPECT_EQ(first.from_left, 2);
    t::CtCall next = t::ct_bytes_call(conv.get(), text.substr(first.consumed), 10);
    EXPECT_EQ(next.bytes, "A");  // A4 dropped, 41 read as ASCII
    EXPECT_EQ(next.ret, 1);
}

// ---------------------------------------------------------------------------
// Wide characters: the room counts wide characters.

// Every character of the two-byte sets of other producers, a row of the
// set per call, reads as the C library converts it alone into the locale's
// charset (and into UTF-8); a character the target lacks is dropped and
// counted.
struct TwoByteSet {
    const char* name;
    std::string head;      // designation, or extended segment head up to the length bytes
    const char* encoding;  // iconv's name of the EUC-like form
    std::string prefix;    // in front of each character in that form
    bool segment;          // an extended segment: bytes as they are; else 94x94 bytes in GL or GR
    unsigned char high;    // 0x00 GL, 0x80 GR
};

std::string iconv_one(iconv_t cd, const std::string& form, bool* lacks) {
    char out[16];
    char* in = const_cast<char*>(form.data());
    std::size_t in_left = form.size(), out_left = sizeof out;
    char* to = out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    *lacks = iconv(cd, &in, &in_left, &to, &out_left) == static_cast<std::size_t>(-1);
    if (!*lacks) iconv(cd, nullptr, nullptr, &to, &out_left);
    return std::string(out, to - out);
}

TEST(CtDecoders, EveryCharacterOfTheTwoByteSetsAsTheCLibraryHasIt) {
    const TwoByteSet sets[] = {
        {"GB 2312, GL", "\x1b$(A", "EUC-CN", "", false, 0x00},
        {"GB 2312, GR", "\x1b$)A", "EUC-CN", "", false, 0x80},
        {"JIS X 0208", "\x1b$(B", "EUC-JP", "", false, 0x00},
        {"KS C 5601", "\x1b$)C", "EUC-KR", "", false, 0x80},
        {"JIS X 0212", "\x1b$(D", "EUC-JP", "\x8f", false, 0x00},
        {"CNS 11643-1", "\x1b$(G", "EUC-TW", "", false, 0x00},
        {"CNS 11643-2", "\x1b$)H", "EUC-TW", "\x8e\xa2", false, 0x80},
        {"big5-0", "\x1b%/2", "BIG5", "", true, 0x00},
        {"gbk-0", "\x1b%/2", "GBK", "", true, 0x00},
    };
    for (const char* target : {XlcNMultiByte, XlcNUtf8String}) {
        for (const TwoByteSet& set : sets) {
            SCOPED_TRACE(std::string(set.name) + " to " + target);
            t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, target);
            ASSERT_TRUE(conv);
            const bool utf8 = std::string(target) == XlcNUtf8String;
            const iconv_t cd = iconv_open(utf8 ? "UTF-8" : "BIG5-HKSCS", set.encoding);
            ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
            const int lead_first = set.segment ? 0x81 : 0x21, lead_last = set.segment ? 0xFE : 0x7E;
            for (int lead = lead_first; lead <= lead_last; ++lead) {
                std::string text, expected;
                int lacking = 0;
                for (int trail = set.segment ? 0x40 : 0x21; trail <= (set.segment ? 0xFE : 0x7E); ++trail) {
                    if (set.segment && trail == 0x7F) continue;
                    const std::string ch = set.segment ? std::string{char(lead), char(trail)}
                                                       : std::string{char(lead | set.high), char(trail | set.high)};
                    text += ch;
                    const std::string form = set.prefix + (set.segment ? ch : std::string{char(lead | 0x80), char(trail | 0x80)});
                    bool lacks = false;
                    expected += iconv_one(cd, form, &lacks);
                    lacking += lacks;
                }
                std::string ct = set.head;
                if (set.segment) {
                    const std::string name = std::string(set.encoding) == "BIG5" ? "big5-0" : "gbk-0";
                    const std::size_t length = name.size() + 1 + text.size();
                    ct += std::string{char(0x80 + length / 128), char(0x80 + length % 128)} + name + "\x02";
                }
                ct += text;
                t::CtCall r = t::ct_bytes_call(conv.get(), ct, static_cast<int>(text.size()) * 2 + 16);
                ASSERT_EQ(t::to_hex(r.bytes), t::to_hex(expected)) << "row " << std::hex << lead;
                ASSERT_EQ(r.ret, lacking) << "row " << std::hex << lead;
                ASSERT_EQ(r.from_left, 0);
            }
            iconv_close(cd);
        }
    }
}

// Every character of the Basic Multilingual Plane in UTF-8 segments, 256
// code points a call, reads as the C library converts the segment's text
// (control characters aside, which are dropped).
TEST(Ctstombs, EveryCharacterOfTheBasicMultilingualPlaneAsTheCLibraryHasIt) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    ASSERT_TRUE(conv);
    for (long block = 0; block < 0x10000; block += 0x100) {
        if (block >= 0xD800 && block < 0xE000) continue;  // surrogates
        std::string utf8;
        for (long cp = block; cp < block + 0x100; ++cp) {
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8 += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
            } else {
                utf8 += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
            }
        }
        long lacking = 0;
        const std::string expected = t::iconv_dropping(utf8, "UTF-8", "BIG5-HKSCS", &lacking);
        t::CtCall r = t::ct_bytes_call(conv.get(), "\x1b%G" + utf8 + "\x1b%@", static_cast<int>(utf8.size()) + 16);
        ASSERT_EQ(t::to_hex(r.bytes), t::to_hex(expected)) << "block " << std::hex << block;
        ASSERT_EQ(r.ret, lacking) << "block " << std::hex << block;
        ASSERT_EQ(r.from_left, 0);
    }
}

// A letter with a long run of marks behind it (TCVN 5712, whose decoder in
// the C library composes a letter with a mark) is no character wider than
// a small room: every call takes some of it, and the whole reads as the C
// library reads it.
TEST(Ctstoutf8, LetterWithManyMarksFitsASmallRoom) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNUtf8String);
    ASSERT_TRUE(conv);
    const std::string text = "a" + std::string(40, '\xb3') + "b";
    const std::string name = "tcvn-5712";
    const std::size_t length = name.size() + 1 + text.size();
    const std::string ct = "\x1b%/1" + std::string{char(0x80 + length / 128), char(0x80 + length % 128)} + name +
                           "\x02" + text;
    std::string read;
    for (std::string rest = ct; !rest.empty();) {
        t::CtCall r = t::ct_bytes_call(conv.get(), rest, 16);
        ASSERT_NE(r.ret, -1) << rest.size() << " bytes left";
        ASSERT_GT(r.consumed, 0);
        read += r.bytes;
        rest = rest.substr(r.consumed);
        if (rest.size() < ct.size() && rest.size() > 0 && rest[0] != '\x1b') {
            // A stop inside the segment cannot resume without its head: read
            // the rest of the text as the head would.
            const std::size_t left = name.size() + 1 + rest.size();
            rest = "\x1b%/1" + std::string{char(0x80 + left / 128), char(0x80 + left % 128)} + name + "\x02" + rest;
        }
    }
    EXPECT_EQ(t::to_hex(read), t::to_hex(t::iconv_dropping(text, "TCVN5712-1", "UTF-8")));
}

struct WideDecodeCase {
    const char* name;
    std::string input;
    int room;               // wide characters
    std::string output_mb;  // the multibyte text whose wide characters come out
    int from_left;
    int ret;
};

class CtstowcsCall : public ::testing::TestWithParam<WideDecodeCase> {};

TEST_P(CtstowcsCall, Decodes) {
    const WideDecodeCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNWideChar);
    ASSERT_TRUE(conv);
    t::CtCall r = t::ct_to_wide_call(conv.get(), c.input, c.room);
    const std::wstring expected = wide_of(c.output_mb);
    EXPECT_EQ(r.wide, expected);
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(c.input.size()) - c.from_left);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.to_left, c.room - static_cast<int>(expected.size()));
}

const WideDecodeCase wide_decode_cases[] = {
    {"Ascii", "abc", 10, "abc", 0, 0},
    {"Mixed", B + h("A4 40 A4 A1") + A + "ok", 10, h("A4 40 A4 A1") + "ok", 0, 0},
    {"RoomExactlyTheCharacters", "abcd", 4, "abcd", 0, 0},
    {"AsciiOutOfRoom", "abcdef", 3, "abc", 3, 3},
    // A room that holds every character converts every double-byte one.
    {"PairsFillTheRoom", B + h("A4 40 A4 A1 A4 A2"), 3, h("A4 40 A4 A1 A4 A2"), 0, 0},
    {"PairsOutOfRoom", B + h("A4 40 A4 A1 A4 A2"), 2, h("A4 40 A4 A1"), 2, 2},
    // 88 62 is two wide characters: whole or not at all.
    {"ComposedPairFits", H + h("88 62"), 2, h("88 62"), 0, 0},
    {"ComposedPairDoesNotFit", H + h("88 62"), 1, "", 19, -1},
    {"ComposedPairAfterPair", H + h("88 40 88 62"), 2, h("88 40"), 2, 2},
    {"DroppedBytes", h("61 01 62"), 10, "ab", 0, 1},
    // Pairs that pass the byte test but that the C library rejects cost
    // only themselves.
    {"RejectedHkscsPair", H + h("81 40 88 40"), 10, h("88 40"), 0, 2},
    {"RejectedTrail7F", B + h("A4 40 A1 7F A4 A1"), 10, h("A4 40 A4 A1"), 0, 2},
    {"RejectedPairsCostNoRoom", H + h("81 40 81 41 88 40"), 1, h("88 40"), 0, 4},
    {"ForeignText", h("1B 24 29 42 B9 E1 B9 C1 1B 2D 41 E9"), 3, h("AD BB B4 E4 88 6D"), 0, 0},
    {"NoRoom", "abc", 0, "", 3, -1},
    {"DesignationHandedBack", "a" + B + h("A4 40"), 1, "a", 18, 18},
};

INSTANTIATE_TEST_SUITE_P(Cases, CtstowcsCall, ::testing::ValuesIn(wide_decode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ctstowcs, CountZeroOrBelowChangesNothing) {
    // libX11 calls again with an input count of 0 after a -1: that call must
    // not fail again.
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNWideChar);
    for (int count : {0, -1}) {
        t::CtCall r = t::ct_to_wide_call(conv.get(), "ab", 10, count);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 10);
    }
}

TEST(Ctstowcs, HugeOrNegativeRoom) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNWideChar);
    const std::string text = B + h("A4 40") + A + "a";
    // libX11 passes its room in bytes; a room far larger than the output
    // buffer is harmless as long as the text is shorter.
    std::vector<wchar_t> out(8);
    XPointer from = const_cast<char*>(text.data()), to = reinterpret_cast<XPointer>(out.data());
    int fl = static_cast<int>(text.size()), tl = INT_MAX;
    EXPECT_EQ(_XlcConvert(conv.get(), &from, &fl, &to, &tl, nullptr, 0), 0);
    EXPECT_EQ(std::wstring(out.data(), 2), wide_of(h("A4 40") + "a"));
    EXPECT_EQ(tl, INT_MAX - 2);
    EXPECT_EQ(fl, 0);

    for (int room : {-1, INT_MIN}) {
        t::CtCall r = t::ct_to_wide_call(conv.get(), text, room);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.to_left, room);  // the room never grows
    }
}

}  // namespace
