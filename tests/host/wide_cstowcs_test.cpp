// "charSet" to "wideChar" through the real libX11: the charset bytes made
// into wide characters by the C library, with the room counted in wide
// characters.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "host.h"
#include "wide.h"
#include "xvfb.h"

#include <X11/Xutil.h>  // after gtest, whose names its macros clash with

namespace t = lcbig5hk_test;

namespace {

struct WideCase {
    const char* name;
    const char* input;  // hex
    int room;           // wide characters
    int ret;
    std::wstring output;
    int from_left;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class CstowcsCall : public ::testing::TestWithParam<WideCase> {};

TEST_P(CstowcsCall, ConvertsWholeCharacters) {
    const WideCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNWideChar);
    ASSERT_TRUE(conv);
    const std::string input = t::hex(c.input);
    t::WideResult r = t::convert_to_wide(conv.get(), input, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.text, c.output);
    EXPECT_EQ(r.from_left, c.from_left);
    EXPECT_EQ(r.consumed, static_cast<long>(input.size()) - c.from_left);
    EXPECT_EQ(r.to_left, c.room - static_cast<int>(r.produced));
}

const WideCase cstowcs_cases[] = {
    {"AsciiExactRoom", "61 62 63", 3, 0, L"abc", 0},
    {"Big5", "A4 40 A4 A1", 4, 0, L"\x4E00\x4E11", 0},
    // Two double-byte characters take 4 bytes but only 2 wide characters.
    {"PairsFillTheRoomInWideCharacters", "A4 40 A4 A1", 2, 0, L"\x4E00\x4E11", 0},
    {"PairsWithRoomToSpare", "A4 40 A4 A1", 3, 0, L"\x4E00\x4E11", 0},
    {"PairsOutOfRoom", "A4 40 A4 A1", 1, 0, L"\x4E00", 2},
    {"Hkscs", "88 40 87 40", 2, 0, L"\x31C0\x43F0", 0},
    // A zero byte is a character: the text goes on behind it.
    {"ZeroByteInside", "41 00 42", 3, 0, std::wstring(L"A\0B", 3), 0},
    {"ZeroBytesOnly", "00 00", 2, 0, std::wstring(2, L'\0'), 0},
    {"ZeroByteAtTheEndOfTheRoom", "41 00 42", 2, 0, std::wstring(L"A\0", 2), 1},
    // The pairs that stand for two wide characters cost two of the room.
    {"ComposedPair", "88 62 88 A5", 4, 0, L"\xCA\x304\xEA\x30C", 0},
    {"ComposedPairOutOfRoom", "41 88 62", 2, 0, L"A", 2},
    {"ComposedPairWithoutRoomFails", "88 62", 1, -1, L"", 2},
    // Dropped bytes are reported; a pair the C library rejects costs only
    // itself.
    {"UnconvertibleBytes", "FF 41 80 A4", 5, 3, L"A", 0},
    {"RejectedPairAlone", "41 A1 7F 42", 4, 2, L"AB", 0},
    {"RejectedPairsAmongPairs", "A4 40 C6 7F 88 62 81 40", 8, 4, L"\x4E00\xCA\x304", 0},
    // ... and no room: the call converts every character that fits.
    {"RejectedPairsCostNoRoom", "A4 40 C6 7F 81 40 88 62", 3, 4, L"\x4E00\xCA\x304", 0},
    {"NoRoomFails", "41", 0, -1, L"", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CstowcsCall, ::testing::ValuesIn(cstowcs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cstowcs, EmptyInputChangesNothing) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNWideChar);
    for (int count : {0, -1}) {
        t::WideResult r = t::convert_to_wide_count(conv.get(), "A", count, 4);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.produced, 0);
        EXPECT_EQ(r.from_left, count);
        EXPECT_EQ(r.to_left, 4);
    }
}

// Every pair of the HKSCS byte ranges, in one text converted call after
// call with a small room: the wide characters are exactly the C library's
// for each pair, and what it rejects is reported, pair by pair.
TEST(Cstowcs, EveryPairMatchesTheCLibrary) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNWideChar);
    std::string text;
    std::wstring expected;
    long rejected_bytes = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7F && trail < 0xA1) continue;
            const char pair[3] = {static_cast<char>(lead), static_cast<char>(trail), '\0'};
            text.append(pair, 2);
            wchar_t wide[4];
            const std::size_t n = std::mbstowcs(wide, pair, 4);
            if (n == static_cast<std::size_t>(-1)) rejected_bytes += 2;
            else expected.append(wide, n);
        }
    for (int room : {1, 2, 7, 100000}) {
        XPointer from = text.data();
        int from_left = static_cast<int>(text.size());
        std::wstring got;
        long dropped = 0;
        std::vector<wchar_t> buf(room);
        for (int calls = 0; from_left > 0; ++calls) {
            ASSERT_LT(calls, 40000);
            XPointer to = reinterpret_cast<XPointer>(buf.data());
            int to_left = room;
            const int ret = _XlcConvert(conv.get(), &from, &from_left, &to, &to_left, nullptr, 0);
            if (ret < 0) {  // a composed pair with a room of 1: it can never fit
                ASSERT_EQ(room, 1);
                from += 2;
                from_left -= 2;
                got += L"??";
                continue;
            }
            dropped += ret;
            got.append(buf.data(), reinterpret_cast<wchar_t*>(to) - buf.data());
            ASSERT_EQ(room - to_left, reinterpret_cast<wchar_t*>(to) - buf.data());
        }
        if (room == 1) {  // the composed pairs were stepped over
            std::wstring e = expected;
            for (const wchar_t* pair : {L"\xCA\x304", L"\xCA\x30C", L"\xEA\x304", L"\xEA\x30C"})
                e.replace(e.find(pair), 2, L"??");
            EXPECT_TRUE(got == e) << "room 1";
        } else {
            EXPECT_TRUE(got == expected) << "room " << room;
            EXPECT_EQ(dropped, rejected_bytes) << "room " << room;
        }
    }
}

// The input ends exactly at a PROT_NONE page, and so does the room of
// wide characters.
TEST(Cstowcs, NeverReadsOrWritesPastTheBuffers) {
    t::Converter conv(t::big5hk_lcd(), XlcNCharSet, XlcNWideChar);
    const std::string samples[] = {t::hex("A4"), t::hex("41 A4"), t::hex("A4 40 A4"), t::hex("88 62 88"),
                                   t::hex("41 00 42 00"), t::hex("A1 7F 88 A3 41"), t::hex("FF A4 40 41 F9")};
    for (const auto& s : samples)
        for (int count = 0; count <= static_cast<int>(s.size()); ++count)
            for (int room = 0; room <= static_cast<int>(s.size()) + 1; ++room) {
                t::WideResult r = t::convert_to_wide_count(conv.get(), s.substr(0, count), count, room);
                if (r.ret < 0) continue;
                EXPECT_EQ(r.to_left, room - r.produced);
                EXPECT_EQ(r.from_left, count - r.consumed);
            }
}

// libX11 has no converter of its own from "utf8String" to "wideChar": it
// chains its UTF-8-to-charset tables with this converter.  The wide text is
// the C library's for the same characters, and no room loops or overruns.
TEST(Cstowcs, Utf8ToWideThroughLibX11) {
    XLCd lcd = t::big5hk_lcd();
    t::Converter to_utf8(lcd, XlcNMultiByte, XlcNUtf8String);
    t::Converter from_utf8(lcd, XlcNUtf8String, XlcNWideChar);
    ASSERT_TRUE(to_utf8);
    ASSERT_TRUE(from_utf8);
    const std::string mb = t::hex("41 A4 40 A4 A1 42 FE FE 20 F9 D5 43 88 40");
    const std::wstring expected = t::to_wide(mb);
    char utf8_buf[64];
    XPointer from = const_cast<char*>(mb.data()), to = utf8_buf;
    int from_left = static_cast<int>(mb.size()), to_left = sizeof utf8_buf;
    ASSERT_EQ(_XlcConvert(to_utf8.get(), &from, &from_left, &to, &to_left, nullptr, 0), 0);
    const std::string utf8(utf8_buf, to);

    for (int room = 0; room <= static_cast<int>(expected.size()); ++room) {
        t::WideResult r = t::convert_to_wide(from_utf8.get(), utf8, room);
        EXPECT_EQ(r.to_left, room - r.produced);
        if (room == static_cast<int>(expected.size())) {
            EXPECT_EQ(r.ret, 0);
            EXPECT_TRUE(r.text == expected);
        }
    }
}

// What a client calls: a UTF8_STRING property (a window title from a UTF-8
// client, say) made into this locale's multibyte and wide text.
TEST(Cstowcs, Utf8PropertyToTextLists) {
    t::Xvfb server;
    ASSERT_TRUE(server.running());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const std::string mb = t::hex("41 A4 40 A4 A1 20 F9 D6 43");
    const std::string utf8 = "A\xe4\xb8\x80\xe4\xb8\x91 \xe7\xa2\x81" "C";  // A一丑 碁C
    XTextProperty prop;
    prop.value = reinterpret_cast<unsigned char*>(const_cast<char*>(utf8.c_str()));
    prop.encoding = XInternAtom(dpy, "UTF8_STRING", False);
    prop.format = 8;
    prop.nitems = utf8.size();

    char** mb_list = nullptr;
    int count = 0;
    EXPECT_EQ(XmbTextPropertyToTextList(dpy, &prop, &mb_list, &count), Success);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(t::to_hex(mb_list[0]), t::to_hex(mb));
    XFreeStringList(mb_list);

    wchar_t** wide_list = nullptr;
    EXPECT_EQ(XwcTextPropertyToTextList(dpy, &prop, &wide_list, &count), Success);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(std::wstring(wide_list[0]) == t::to_wide(mb));
    XwcFreeStringList(wide_list);
    XCloseDisplay(dpy);
}

}  // namespace
