// Random texts through the four Compound Text converters of the real
// libX11: round trips, and any input with any room in guarded buffers.
#include <cstdlib>
#include <random>
#include <vector>

#include "ctext.h"

namespace t = lcbig5hk_test;

namespace {

// Characters of the three code sets that the C library knows, with their
// wide characters (two for the composed pairs 88 62, 88 64, 88 A3, 88 A5).
struct PoolChar {
    std::string mb;
    std::wstring wide;
};

const std::vector<PoolChar>& pool() {
    static const std::vector<PoolChar> chars = [] {
        std::vector<PoolChar> v;
        for (int c : {0x09, 0x0A}) v.push_back({std::string(1, char(c)), std::wstring(1, wchar_t(c))});
        for (int c = 0x20; c < 0x7F; ++c) v.push_back({std::string(1, char(c)), std::wstring(1, wchar_t(c))});
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char pair[3] = {char(lead), char(trail), 0};
                wchar_t wide[3];
                const std::size_t n = std::mbstowcs(wide, pair, 3);
                if (n == 1 || n == 2) v.push_back({std::string(pair, 2), std::wstring(wide, n)});
            }
        }
        return v;
    }();
    return chars;
}

struct Text {
    std::string mb;
    std::wstring wide;
};

// Runs of one kind of character, so that designations come both often and
// rarely.
Text random_text(std::mt19937& rng, int max_chars) {
    const auto& chars = pool();
    const std::size_t ascii_end = 2 + 0x5F;
    Text text;
    const int n = static_cast<int>(rng() % (max_chars + 1));
    bool ascii = rng() & 1;
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0) ascii = !ascii;
        const std::size_t k = ascii ? rng() % ascii_end : ascii_end + rng() % (chars.size() - ascii_end);
        text.mb += chars[k].mb;
        text.wide += chars[k].wide;
    }
    return text;
}

class CtRoundTrip : public ::testing::Test {
protected:
    XLCd lcd = t::big5hk_lcd();
    t::Converter mb_to_ct{lcd, XlcNMultiByte, XlcNCompoundText};
    t::Converter wc_to_ct{lcd, XlcNWideChar, XlcNCompoundText};
    t::Converter ct_to_mb{lcd, XlcNCompoundText, XlcNMultiByte};
    t::Converter ct_to_wc{lcd, XlcNCompoundText, XlcNWideChar};
    std::mt19937 rng{20240};
};

TEST_F(CtRoundTrip, PoolHoldsTheThreeCodeSets) {
    // ASCII, Big5 (A4 40) and HKSCS-only (88 40, 88 62) characters are there.
    int big5 = 0, hkscs = 0, composed = 0;
    for (const PoolChar& c : pool()) {
        if (c.mb.size() != 2) continue;
        const unsigned char lead = c.mb[0];
        (lead >= 0xA4 && lead <= 0xC5 ? big5 : hkscs) += 1;
        composed += c.wide.size() == 2;
    }
    EXPECT_GT(big5, 5000);
    EXPECT_GT(hkscs, 1000);
    EXPECT_EQ(composed, 4);
}

TEST_F(CtRoundTrip, MultibyteTextComesBackUnchanged) {
    for (int round = 0; round < 3000; ++round) {
        const Text text = random_text(rng, 40);
        // Worst case 19 bytes per character, plus the free last byte.
        const int room = 20 * static_cast<int>(text.mb.size()) + 1;
        t::CtCall ct = t::ct_bytes_call(mb_to_ct.get(), text.mb, room);
        ASSERT_EQ(ct.ret, 0);
        ASSERT_EQ(ct.from_left, 0);
        t::CtCall back = t::ct_bytes_call(ct_to_mb.get(), ct.bytes, static_cast<int>(text.mb.size()));
        ASSERT_EQ(t::to_hex(back.bytes), t::to_hex(text.mb)) << t::to_hex(ct.bytes);
        ASSERT_EQ(back.ret, 0);
        ASSERT_EQ(back.from_left, 0);
    }
}

TEST_F(CtRoundTrip, WideTextComesBackUnchanged) {
    for (int round = 0; round < 3000; ++round) {
        const Text text = random_text(rng, 40);
        const int room = 20 * static_cast<int>(text.wide.size()) + 1;
        t::CtCall ct = t::ct_from_wide_call(wc_to_ct.get(), text.wide, room);
        ASSERT_EQ(ct.ret, 0);
        ASSERT_EQ(ct.from_left, 0);
        // The bytes of wcstombs for the whole text (not always text.mb: the
        // C library maps some pairs, A2 A1 and F9 FB, to one character).
        const std::string mb = t::to_multibyte(text.wide);
        ASSERT_EQ(t::to_hex(ct.bytes), t::to_hex(t::ct_bytes_call(mb_to_ct.get(), mb, room).bytes));
        // Room for exactly the wide characters.
        t::CtCall back = t::ct_to_wide_call(ct_to_wc.get(), ct.bytes, static_cast<int>(text.wide.size()));
        ASSERT_TRUE(back.wide == text.wide) << t::to_hex(text.mb);
        ASSERT_EQ(back.ret, 0);
        ASSERT_EQ(back.from_left, 0);
        ASSERT_EQ(back.to_left, 0);
    }
}

// Any bytes, with any room: the decoders never fault on the guard pages,
// keep their counts consistent, fail (changing nothing) only when they can
// consume nothing, and the count-only pass agrees with the writing pass.
TEST_F(CtRoundTrip, DecodersTakeAnyInput) {
    const std::string pieces[] = {t::ct_ascii, t::ct_big5, t::ct_hkscs,
                                  t::ct_big5.substr(0, 7), "\x1b", "\x1b$(A", "\x01", std::string(1, '\0'),
                                  "\xa4\x40", "\x88\x62", "\x81\x40", "\xa1\x7f", "\xa4", "ab", "\t\n", "\x80\x8b\x02"};
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) input += pieces[rng() % std::size(pieces)];
        const int room = static_cast<int>(rng() % 24);
        const int size = static_cast<int>(input.size());

        t::CtCall w = t::ct_bytes_call(ct_to_mb.get(), input, room);
        if (w.ret == -1) {
            ASSERT_EQ(w.consumed, 0);
            ASSERT_EQ(w.to_left, room);
        } else {
            ASSERT_GE(w.ret, w.from_left);
        }
        ASSERT_EQ(w.consumed + w.from_left, size);
        ASSERT_EQ(w.to_left, room - w.produced);
        t::CtCall c = t::ct_bytes_call(ct_to_mb.get(), input, room, true);
        ASSERT_TRUE(c.to_null);
        ASSERT_EQ(c.consumed, w.consumed);
        ASSERT_EQ(c.ret, w.ret);
        ASSERT_EQ(c.to_left, w.to_left);

        t::CtCall wide = t::ct_to_wide_call(ct_to_wc.get(), input, room);
        if (wide.ret == -1) {
            ASSERT_EQ(wide.consumed, 0);
        } else {
            ASSERT_GE(wide.ret, wide.from_left);
        }
        ASSERT_EQ(wide.consumed + wide.from_left, size);
        ASSERT_LE(wide.produced, room);
        ASSERT_EQ(wide.to_left, room - wide.produced);
        // With room for every byte, the wide decoder reads as far as the
        // multibyte one and yields its text.
        if (w.from_left == 0 && room >= size) {
            ASSERT_EQ(wide.from_left, 0) << t::to_hex(input);
        }
    }
}

// Any multibyte bytes or wide characters, with any room: the encoders write
// whole characters behind designations, never the last byte of the room, and
// what they write decodes to the convertible characters they consumed.
TEST_F(CtRoundTrip, EncodersTakeAnyInputAndRoom) {
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        for (int n = static_cast<int>(rng() % 10); n > 0; --n) {
            const unsigned r = rng() % 6;
            if (r == 0) input += char(rng() % 256);           // any byte, lone leads among them
            else input += pool()[rng() % pool().size()].mb;
        }
        const int room = static_cast<int>(rng() % 60);
        t::CtCall e = t::ct_bytes_call(mb_to_ct.get(), input, room);
        ASSERT_GE(e.ret, 0);
        ASSERT_EQ(e.consumed + e.from_left, static_cast<long>(input.size()));
        if (room > 0) {
            ASSERT_LT(e.produced, room);
        }
        ASSERT_EQ(e.to_left, room - e.produced);

        // Decoding gives the consumed input without its unconvertible bytes
        // (control bytes other than TAB and LF do not survive either).
        t::CtCall d = t::ct_bytes_call(ct_to_mb.get(), e.bytes, static_cast<int>(input.size()));
        std::string kept;
        const std::string consumed = input.substr(0, e.consumed);
        for (std::size_t i = 0; i < consumed.size();) {
            const unsigned char b = consumed[i];
            const bool pair = b >= 0x81 && b <= 0xFE && i + 1 < consumed.size() &&
                              t::ct_bytes_call(mb_to_ct.get(), consumed.substr(i, 2), 100).ret == 0;
            if (pair) {
                kept += consumed.substr(i, 2);
                i += 2;
            } else {
                if (b == 0x09 || b == 0x0A || (b >= 0x20 && b < 0x80)) kept += char(b);
                ++i;
            }
        }
        ASSERT_EQ(t::to_hex(d.bytes), t::to_hex(kept)) << t::to_hex(input) << " room " << room;
    }

    const std::wstring wide_pieces[] = {L"a", L"\u4E00", L"\u43F0", L"\u00CA", L"\u00EA", L"\u00CA\u0304", L"\t",
                                        L"\U000E0001", L"\u0080", std::wstring(1, L'\0')};
    for (int round = 0; round < 5000; ++round) {
        std::wstring input;
        for (int n = static_cast<int>(rng() % 10); n > 0; --n) input += wide_pieces[rng() % std::size(wide_pieces)];
        const int room = static_cast<int>(rng() % 60);
        t::CtCall e = t::ct_from_wide_call(wc_to_ct.get(), input, room);
        ASSERT_GE(e.ret, 0);
        ASSERT_EQ(e.consumed + e.from_left, static_cast<long>(input.size()));
        if (room > 0) {
            ASSERT_LT(e.produced, room);
        }
        ASSERT_EQ(e.to_left, room - e.produced);
    }
}

}  // namespace
