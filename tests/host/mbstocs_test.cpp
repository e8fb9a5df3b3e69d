// "multiByte" to "charSet" and "char" through the real libX11, on the
// database that libX11 made through the module.
#include "host.h"

namespace t = lcbig5hk_test;

namespace {

// These names are compared as text with what the database and the converters report, so they must
// match it exactly, side suffix included.
constexpr const char* ascii = "ISO8859-1:GL";
constexpr const char* big5 = "BIG5-0:GLGR";
constexpr const char* hkscs = "BIG5HKSCS-0:GLGR";

TEST(LocaleDatabase, HasTheThreeCodeSetsInOrder) {
    XLCd lcd = t::big5hk_lcd();
    ASSERT_NE(lcd, nullptr);
    XLCdGenericPart* gen = XLC_GENERIC_PART(lcd);
    // Stops the test on a wrong count, because the loop below indexes codeset_list up to 2 and a
    // shorter list would be read past its end.
    ASSERT_EQ(gen->codeset_num, 3);
    const char* names[] = {ascii, big5, hkscs};
    const int sizes[] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) {
        // The check is by position: the same three code sets in another order would fail. Just the
        // first charset of each code set is looked at.
        XlcCharSet cs = gen->codeset_list[i]->charset_list[0];
        EXPECT_STREQ(cs->name, names[i]);
        EXPECT_EQ(cs->char_size, sizes[i]);
    }
}

// One call on one input. The call stops before the first character of another charset or when the
// room runs out, so output and from_left together show where it stopped.
struct RunCase {
    const char* name;
    const char* input;  // hex
    int room;
    // Counts the input dropped as unconvertible; 0 means none was. "FF 80" gives 2.
    int ret;
    const char* output;  // hex
    int from_left;
    const char* charset;  // "" for null
};

class MbstocsCall : public ::testing::TestWithParam<RunCase> {};

TEST_P(MbstocsCall, ConvertsOneRun) {
    const RunCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    ASSERT_TRUE(conv);
    const std::string input = t::hex(c.input);
    t::CallResult r = t::convert_bytes(conv.get(), input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(t::hex(c.output)));
    EXPECT_EQ(r.from_left, c.from_left);
    // Dropped bytes count as consumed although they produce no output: "FF A4 40 A4 41" consumes 5
    // bytes and yields 4.
    EXPECT_EQ(r.consumed, static_cast<long>(input.size()) - c.from_left);
    EXPECT_EQ(r.room_used, static_cast<long>(r.bytes.size()));
    // The charset belongs to the first convertible character, even when that character did not
    // fit; it is null when the input held no convertible character.
    EXPECT_EQ(t::charset_name(r.charset), c.charset);
}

// The pairs at the edges pin down the split between the two double-byte charsets: F9 D5 is still
// Big5, while F9 D6 is HKSCS. A bad lead byte is dropped alone and the next byte is read afresh,
// so A1 3F gives result 1 and the output 3F.
const RunCase mbstocs_cases[] = {
    {"AsciiRunEndsAtBig5", "41 42 A4 40 43", 100, 0, "41 42", 3, ascii},
    {"UnconvertibleInsideRun", "41 FF 42", 100, 1, "41 42", 0, ascii},
    {"UnconvertibleBetweenRuns", "41 FF A4 40", 100, 1, "41", 2, ascii},
    {"OnlyUnconvertible", "FF 80", 100, 2, "", 0, ""},
    {"UnconvertibleBeforeRun", "FF A4 40 A4 41", 100, 1, "A4 40 A4 41", 0, big5},
    {"AsciiOutOfRoom", "41 42 43 44", 2, 0, "41 42", 2, ascii},
    {"AsciiNoRoom", "41 42 43 44", 0, 0, "", 4, ascii},
    {"UnconvertibleThenNoRoom", "FF 41 42", 0, 1, "", 2, ascii},
    {"Big5RunEndsAtHkscs", "A4 40 87 40", 100, 0, "A4 40", 2, big5},
    {"Big5EndsAtF9D6", "F9 D5 F9 D6", 100, 0, "F9 D5", 2, big5},
    {"A17FIsHkscs", "A1 7F", 100, 0, "A1 7F", 0, hkscs},
    {"C6A1IsHkscs", "C6 A1 C6 7E", 100, 0, "C6 A1", 2, hkscs},
    {"LeadAtEndIsUnconvertible", "41 A4", 100, 1, "41", 0, ascii},
    {"TrailAfterBadLeadIsAscii", "A1 3F", 100, 1, "3F", 0, ascii},
    {"ZeroByteIsAscii", "00 41", 100, 0, "00 41", 0, ascii},
    // A double-byte character without room ends the call normally once the
    // call has converted something; it stays for the next call.
    {"PairOutOfRoomAfterPair", "A4 40 A4 41", 3, 0, "A4 40", 2, big5},
    {"PairOutOfRoomAfterUnconvertible", "FF A4 40", 1, 1, "", 2, big5},
};

// The case name becomes part of the test's name, so it must be unique in the table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, MbstocsCall, ::testing::ValuesIn(mbstocs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing converted or dropped yet, a pair that does not fit is a failure, as returning 0
// would report success without progress. ASCII differs: with room 0 it returns 0.
TEST(Mbstocs, PairWithoutRoomAtTheStartFailsAndChangesNothing) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    for (int room : {0, 1}) {
        t::CallResult r = t::convert_bytes(conv.get(), t::hex("A4 40"), room);
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.from_left, 2);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.to_left, room);
        // The charset argument must still hold the marker set before the call; null would mean
        // that the failed call had written to it.
        EXPECT_EQ(r.charset, t::untouched_charset());
    }
}

TEST(Mbstocs, EmptyInputIsANormalEndWithNoCharset) {
    // Empty input converts completely: result 0, nothing consumed, and
    // libX11's callers that retry after -1 cannot spin on it.
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    // A negative count is treated as empty too, and is handed back as -1 rather than reset to 0.
    for (int count : {0, -1}) {
        t::CallResult r = t::convert_bytes_count(conv.get(), "A", count, 10);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 10);
        // Here the argument is written, with null, unlike after a failed call.
        EXPECT_EQ(r.charset, nullptr);
    }
}

TEST(Mbstocs, NumArgsZeroLeavesArgsAlone) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    // The last argument is the number of converter arguments; with 0 the bytes are still
    // converted, but no charset is reported.
    t::CallResult r = t::convert_bytes(conv.get(), "AB", 10, 0);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.bytes, "AB");
    EXPECT_EQ(r.charset, t::untouched_charset());
}

TEST(Mbstocs, SplitsTheSampleTextIntoRunsThatRebuildIt) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    // Splits as 41 42, A4 40 A4 A1, 88 40 FE FE, 43 0A, F9 D5 and F9 D6. The line feed stays in
    // the ASCII run.
    const std::string text = t::hex("41 42 A4 40 A4 A1 88 40 FE FE 43 0A F9 D5 F9 D6");
    auto runs = t::runs_of(conv.get(), text);
    ASSERT_EQ(runs.size(), 6u);
    const char* charsets[] = {ascii, big5, hkscs, ascii, big5, hkscs};
    std::string rebuilt;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].charset, charsets[i]) << i;
        rebuilt += runs[i].bytes;
    }
    // Joining the runs can restore the text because the bytes pass through unchanged and this
    // sample has nothing unconvertible.
    EXPECT_EQ(rebuilt, text);
}

// libX11 drives the converter with 8 KiB buffers: a longer run of Chinese
// text must arrive whole, piece by piece.
TEST(Mbstocs, RunLongerThanTheBufferArrivesInPieces) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    std::string text;
    for (int i = 0; i < 10000; ++i) text += t::hex("A4 40");
    // The odd room leaves one byte that no pair can use, so a piece holds at most 8190 bytes.
    auto runs = t::runs_of(conv.get(), text, 8191);
    std::string rebuilt;
    for (const auto& r : runs) {
        EXPECT_EQ(r.charset, big5);
        rebuilt += r.bytes;
    }
    EXPECT_EQ(rebuilt, text);
    // 20000 bytes in pieces of at most 8190 need at least three.
    EXPECT_GE(runs.size(), 3u);
}

// Without the third code set, HKSCS characters have no charset to be reported under.
TEST(Mbstocs, LocaleWithTwoCodeSetsFailsHkscs) {
    XLCd lcd = t::two_code_set_lcd();
    ASSERT_NE(lcd, nullptr);
    ASSERT_EQ(XLC_GENERIC_PART(lcd)->codeset_num, 2);
    t::Converter conv(lcd, XlcNMultiByte, XlcNCharSet);
    ASSERT_TRUE(conv);
    // At the start of the input this fails the call. After A4 40 has been converted, as below, the
    // call ends normally with 0 and leaves the two HKSCS bytes for the next one.
    EXPECT_EQ(t::convert_bytes(conv.get(), t::hex("87 40"), 10).ret, -1);
    t::CallResult r = t::convert_bytes(conv.get(), t::hex("A4 40 87 40"), 10);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(t::to_hex(r.bytes), "A4 40");
    EXPECT_EQ(r.from_left, 2);
}

// No input count or room makes the converter touch a byte past the input
// or the room: both buffers end at a PROT_NONE page.
TEST(MultibyteToCharset, NeverReadsOrWritesPastTheBuffers) {
    t::Converter runs(t::big5hk_lcd(), XlcNMultiByte, XlcNCharSet);
    t::Converter chars(t::big5hk_lcd(), XlcNMultiByte, XlcNChar);
    const std::string samples[] = {t::hex("A4"), t::hex("41 A4"), t::hex("A4 40 A4"), t::hex("88 40 FE"),
                                   t::hex("41 42 43 44 45 46 47 48 49 4A 4B"), t::hex("FF A4 40 41 F9")};
    // Tries each prefix of each sample, cut pairs and the empty one included, with every room from
    // 0 to one byte more than the sample's length.
    for (XlcConv conv : {runs.get(), chars.get()})
        for (const auto& s : samples)
            for (int count = 0; count <= static_cast<int>(s.size()); ++count)
                for (int room = 0; room <= static_cast<int>(s.size()) + 1; ++room) {
                    t::CallResult r = t::convert_bytes_count(conv, s.substr(0, count), count, room);
                    // A failed call has no totals to compare; for it the test is just that no
                    // access hits the protected page.
                    if (r.ret >= 0) {
                        EXPECT_EQ(r.consumed + r.from_left, count);
                        EXPECT_EQ(r.produced, r.room_used);
                    }
                }
}

// One call converts at most one character, so input after it must not show up in the output.
struct CharCase {
    const char* name;
    const char* input;
    int room;
    int ret;
    const char* output;
    const char* charset;
};

class MbtocsCall : public ::testing::TestWithParam<CharCase> {};

TEST_P(MbtocsCall, ConvertsOneCharacter) {
    const CharCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNChar);
    ASSERT_TRUE(conv);
    const std::string input = t::hex(c.input);
    t::CallResult r = t::convert_bytes(conv.get(), input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(t::hex(c.output)));
    // Failure must leave the input, the room and the charset argument as they were, so that the
    // caller can retry with more room.
    if (c.ret < 0) {
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.to_left, c.room);
        EXPECT_EQ(r.charset, t::untouched_charset());
    } else {
        EXPECT_EQ(t::charset_name(r.charset), c.charset);
        EXPECT_EQ(r.room_used, static_cast<long>(r.bytes.size()));
    }
}

// A lone lead byte is dropped with result 1, not held back for more input. ASCII without room
// fails with -1 here, where the run converter returns 0.
const CharCase mbtocs_cases[] = {
    {"Big5", "A4 40 41", 2, 0, "A4 40", big5},
    {"Hkscs", "88 40", 2, 0, "88 40", hkscs},
    {"Ascii", "41 42", 1, 0, "41", ascii},
    {"Unconvertible", "FF 41", 1, 1, "", ""},
    {"LoneLead", "A4", 2, 1, "", ""},
    {"AsciiNoRoom", "41", 0, -1, "", ""},
    {"PairTooLittleRoom", "A4 40", 1, -1, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MbtocsCall, ::testing::ValuesIn(mbtocs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The opposite of the run converter, for which empty input is a normal end with 0.
TEST(Mbtocs, EmptyInputFails) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNChar);
    EXPECT_EQ(t::convert_bytes_count(conv.get(), "", 0, 4).ret, -1);
}

// libX11's UTF-8 converters know the run charsets: "multiByte" to
// "utf8String" goes through the module's runs.
TEST(Utf8, MultibyteToUtf8GoesThroughTheRuns) {
    t::Converter conv(t::big5hk_lcd(), XlcNMultiByte, XlcNUtf8String);
    ASSERT_TRUE(conv);
    // "A", U+4E00 (A4 40), U+5605 嘅 (HKSCS 9D 5D? see below), "B"
    const std::string mb = t::hex("41 A4 40 43");
    char out[32];
    XPointer from = const_cast<char*>(mb.data()), to = out;
    int from_left = static_cast<int>(mb.size()), to_left = sizeof out;
    // The call moves both pointers forward, so afterwards "to" marks the end of the output, which
    // has no terminating zero.
    EXPECT_EQ(_XlcConvert(conv.get(), &from, &from_left, &to, &to_left, nullptr, 0), 0);
    // The literal is split because C is a hex digit and would otherwise be taken into the \x80
    // escape.
    EXPECT_EQ(std::string(out, to), "A\xe4\xb8\x80" "C");
}

}  // namespace
