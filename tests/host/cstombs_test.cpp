// "charSet" to "multiByte" through the real libX11: a filtered copy of the
// charset bytes, and libX11's UTF-8 path that ends in it.
#include "host.h"
#include "other_locales.h"

namespace t = lcbig5hk_test;

namespace {

struct CopyCase {
    const char* name;
    const char* input;  // hex
    int room;
    int ret;
    const char* output;  // hex
    int from_left;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CstombsCall : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CstombsCall, CopiesWholeCharacters) {
    const CopyCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNMultiByte);
    ASSERT_TRUE(conv);
    const std::string input = t::hex(c.input);
    t::CallResult r = t::convert_bytes(conv.get(), input, c.room, 0);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(t::to_hex(r.bytes), t::to_hex(t::hex(c.output)));
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(input.size()) - c.from_left);
    EXPECT_EQ(r.room_used, static_cast<long>(r.bytes.size()));
}

const CopyCase cstombs_cases[] = {
    {"Big5ThenAscii", "A4 40 41", 100, 0, "A4 40 41", 0},
    {"HkscsAndBig5Mixed", "88 40 A4 40 41 FE FE", 100, 0, "88 40 A4 40 41 FE FE", 0},
    {"TrailByte7FPair", "A1 7F", 100, 0, "A1 7F", 0},
    {"LeadWithoutTrailIsSkippedAlone", "81 20", 100, 1, "20", 0},
    {"LeadAtTheEnd", "41 A4", 100, 1, "41", 0},
    {"BytesThatBeginNothing", "80 FF 41", 100, 2, "41", 0},
    {"ZeroByteIsCopied", "00 41 00", 100, 0, "00 41 00", 0},
    {"ExactRoom", "41 A4 40", 3, 0, "41 A4 40", 0},
    // Lack of room ends the call in front of the character once something
    // was consumed.
    {"PairFindsOneByte", "41 A4 40", 2, 0, "41", 2},
    {"AsciiOutOfRoom", "41 42 43", 2, 0, "41 42", 1},
    {"SkippedThenNoRoom", "FF A4 40", 1, 1, "", 2},
    {"PairWithoutRoomFails", "A4 40", 1, -1, "", 2},
    {"NoRoomFails", "41", 0, -1, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CstombsCall, ::testing::ValuesIn(cstombs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cstombs, EmptyInputFails) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNMultiByte);
    for (int count : {0, -1}) {
        t::CallResult r = t::convert_bytes_count(conv.get(), "A", count, 4, 0);
        EXPECT_EQ(r.ret, -1);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 4);
    }
}

// The charset that libX11 passes along is not consulted: the bytes decide.
TEST(Cstombs, SameCopyWhicheverCharset) {
    XLCd lcd = t::big5hk_lcd();
    t::Converter conv(lcd, XlcNCharSet, XlcNMultiByte);
    const std::string input = t::hex("41 A4 40 88 40 FF");
    for (int k = 0; k < 3; ++k) {
        XPointer args[1] = {reinterpret_cast<XPointer>(XLC_GENERIC_PART(lcd)->codeset_list[k]->charset_list[0])};
        char out[16];
        XPointer from = const_cast<char*>(input.data()), to = out;
        int from_left = static_cast<int>(input.size()), to_left = sizeof out;
        EXPECT_EQ(_XlcConvert(conv.get(), &from, &from_left, &to, &to_left, args, 1), 1);
        EXPECT_EQ(t::to_hex(out, to - out), "41 A4 40 88 40");
    }
}

// Converting a text with any room, call after call, loses nothing and
// never splits a pair.
TEST(Cstombs, SmallRoomsAcrossManyCalls) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNMultiByte);
    const std::string input = t::hex("41 A4 40 88 62 FF 00 FE FE 42 A1 7F 81 0A 43");
    const std::string expected = t::hex("41 A4 40 88 62 00 FE FE 42 A1 7F 0A 43");
    for (int room = 2; room <= 5; ++room) {
        auto runs = t::runs_of(conv.get(), input, room, 0);
        std::string all;
        for (const auto& r : runs) all += r.bytes;
        EXPECT_EQ(t::to_hex(all), t::to_hex(expected)) << "room " << room;
    }
}

TEST(Cstombs, NeverReadsOrWritesPastTheBuffers) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNMultiByte);
    const std::string samples[] = {t::hex("A4"), t::hex("41 A4"), t::hex("A4 40 A4"), t::hex("88 40 FE"),
                                   t::hex("41 42 43 44 45 46 47 48 49 4A 4B"), t::hex("FF A4 40 41 F9")};
    for (const auto& s : samples)
        for (int count = 0; count <= static_cast<int>(s.size()); ++count)
            for (int room = 0; room <= static_cast<int>(s.size()) + 1; ++room)
                (void)t::convert_bytes_count(conv.get(), s.substr(0, count), count, room, 0);
}

// libX11 has no converter of its own from "utf8String" to "multiByte": it
// chains its UTF-8-to-charset tables with this converter.  Text made to
// UTF-8 by libX11 comes back whole, and no room, even one that ends inside
// a character, makes the chain loop, write past the room or write half a
// character.
TEST(Cstombs, Utf8ToMultibyteThroughLibX11) {
    XLCd lcd = t::big5hk_lcd();
    t::Converter to_utf8(lcd, XlcNMultiByte, XlcNUtf8String);
    t::Converter from_utf8(lcd, XlcNUtf8String, XlcNMultiByte);
    ASSERT_TRUE(to_utf8);
    ASSERT_TRUE(from_utf8);
    const std::string mb = t::hex("41 A4 40 A4 A1 88 40 42 FE FE 20 F9 D5 43");
    char utf8_buf[64];
    XPointer from = const_cast<char*>(mb.data()), to = utf8_buf;
    int from_left = static_cast<int>(mb.size()), to_left = sizeof utf8_buf;
    ASSERT_EQ(_XlcConvert(to_utf8.get(), &from, &from_left, &to, &to_left, nullptr, 0), 0);
    const std::string utf8(utf8_buf, to);

    for (int room = 0; room <= static_cast<int>(mb.size()); ++room) {
        t::GuardedBuffer in(utf8.data(), utf8.size());
        t::GuardedBuffer out(room);
        XPointer f = in.data(), o = out.data();
        int fl = static_cast<int>(utf8.size()), ol = room;
        const int ret = _XlcConvert(from_utf8.get(), &f, &fl, &o, &ol, nullptr, 0);
        const std::string got(out.data(), o);
        EXPECT_NO_THROW(t::to_wide(got)) << "half a character with room " << room << ": " << t::to_hex(got);
        EXPECT_EQ(static_cast<long>(got.size()), room - ol);
        if (room == static_cast<int>(mb.size())) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(t::to_hex(got), t::to_hex(mb));
        }
    }
}

}  // namespace

// libX11 hands over text of other charsets too (ISO8859-1:GR for the right
// half of Latin-1 key symbols, and what its key-symbol tables choose): it is
// converted through the C library, and what the locale lacks is dropped.
TEST(Cstombs, OtherCharsetsThroughTheCLibrary) {
    struct Case {
        const char* charset;
        const char* input;     // hex, in the charset's bytes
        std::string expected;  // multibyte
        int ret;
        std::wstring wide;
    };
    const Case cases[] = {
        {"ISO8859-1:GR", "E9 C1", t::iconv_dropping("\xC3\xA9\xC3\x81", "UTF-8", "BIG5-HKSCS"), 0, L"\x00E9\x00C1"},
        {"JISX0208.1983-0:GL", "39 61 39 41", t::hex("AD BB B4 E4"), 0, L"\x9999\x6E2F"},  // 香港
        {"KSC5601.1987-0:GR", "B0 A1 A4 A1", "", 2, L""},  // Hangul: the locale lacks it
    };
    XLCd lcd = t::big5hk_lcd();
    t::Converter to_mb(lcd, XlcNCharSet, XlcNMultiByte), to_wide(lcd, XlcNCharSet, XlcNWideChar);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        XlcCharSet charset = _XlcGetCharSet(c.charset);
        ASSERT_NE(charset, nullptr);
        XPointer args[1] = {reinterpret_cast<XPointer>(charset)};
        const std::string input = t::hex(c.input);
        const t::GuardedCall m = t::guarded_call(to_mb.get(), input.data(), 1, input.size(), static_cast<int>(input.size()),
                                                 1, 16, false, args, 1);
        EXPECT_EQ(m.ret, c.ret);
        EXPECT_EQ(t::to_hex(m.output), t::to_hex(c.expected));
        EXPECT_EQ(m.from_left, 0);
        const t::GuardedCall w = t::guarded_call(to_wide.get(), input.data(), 1, input.size(),
                                                 static_cast<int>(input.size()), sizeof(wchar_t), 16, false, args, 1);
        EXPECT_EQ(w.ret, c.ret);
        EXPECT_TRUE(t::wide_output(w) == c.wide);
    }
}
