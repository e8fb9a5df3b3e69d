// The decoding table against the C library it stands for: every byte alone
// and every pair, as mbrtowc and mbsnrtowcs give them on a fresh state, and
// multibyte text decoded piece by piece (mb_to_wide_piece) against the C
// library's own loop over the same pieces, on random text of every kind of
// byte at every length, cut anywhere.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "char_sources.h"
#include "decode_table.h"

namespace {

struct Decoded {
    long consumed, made;
    int skipped;
    std::wstring wide;
    bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    os << "consumed " << d.consumed << ", made " << d.made << ", skipped " << d.skipped << ", wide";
    for (wchar_t w : d.wide) os << ' ' << std::hex << static_cast<unsigned>(w) << std::dec;
    return os;
}

// The C library's loop over a piece without zero bytes: one mbsnrtowcs for
// as much as it takes, a byte skipped where it stops, and the rest read
// afresh; a character cut off by the end of the piece stays unconsumed,
// unless the piece ends the text.
Decoded c_library_piece(const unsigned char* p, long n, bool ends_text) {
    Decoded d{0, 0, 0, {}};
    std::vector<wchar_t> out(n + 1);
    while (d.consumed < n) {
        const char* const start = reinterpret_cast<const char*>(p + d.consumed);
        const char* src = start;
        const long rest = n - d.consumed;
        std::mbstate_t state{};
        const std::size_t made = ::mbsnrtowcs(out.data() + d.made, &src, rest, rest, &state);
        if (made == static_cast<std::size_t>(-1)) {
            const long good = src - start;
            const char* again = start;
            std::mbstate_t again_state{};
            d.made += static_cast<long>(::mbsnrtowcs(out.data() + d.made, &again, good, rest, &again_state));
            d.consumed += good + 1;
            ++d.skipped;
            continue;
        }
        d.made += static_cast<long>(made);
        d.consumed += src - start;
        if (!std::mbsinit(&state)) {
            if (!ends_text) d.consumed -= 1;
            else ++d.skipped;
        }
        break;
    }
    d.wide.assign(out.data(), d.made);
    return d;
}

// Through the table, into a room of exactly n wide characters filled with
// a marker: nothing past the characters made may change.
Decoded table_piece(const unsigned char* p, long n, bool ends_text) {
    constexpr wchar_t marker = static_cast<wchar_t>(0x7EADBEEF);
    std::vector<wchar_t> out(n + 1, marker);
    const mb_piece r = mb_to_wide_piece(p, n, ends_text, out.data());
    for (long k = r.made; k <= n; ++k) EXPECT_EQ(out[k], marker) << "past the characters made, at " << k;
    return {r.consumed, r.made, r.skipped, std::wstring(out.data(), r.made)};
}

// Random multibyte text without zero bytes: ASCII, pairs of every lead with
// trails of every range, the composed pairs, 80 and FF, lone lead bytes.
std::string random_text(std::mt19937& rng, std::size_t size) {
    const unsigned char specials[][2] = {{0x88, 0x62}, {0x88, 0x64}, {0x88, 0xA3}, {0x88, 0xA5},
                                         {0x80, 0x41}, {0xFF, 0xA4}, {0xA4, 0x7F}, {0xC6, 0xA1}};
    std::string s;
    while (s.size() < size) {
        switch (rng() % 6) {
            case 0: s.push_back(static_cast<char>(1 + rng() % 0x7F)); break;
            case 1: s.push_back(static_cast<char>(0x80 + rng() % 0x80)); break;
            case 2: {
                const auto& sp = specials[rng() % std::size(specials)];
                s.append(reinterpret_cast<const char*>(sp), 2);
                break;
            }
            default:
                s.push_back(static_cast<char>(0x81 + rng() % 0x7E));
                s.push_back(static_cast<char>(1 + rng() % 0xFF));
        }
    }
    s.resize(size);
    return s;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class DecodeTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
        ASSERT_NE(std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS"), nullptr);
    }
};

// First, while the table is still empty: threads that fill the same entries
// at once all decode the text as the C library does.
TEST_F(DecodeTable, ThreadsFillingItAtOnceAgree) {
    std::mt19937 rng(11);
    const std::string text = random_text(rng, 1 << 16);
    const Decoded expected = c_library_piece(bytes(text), static_cast<long>(text.size()), true);
    std::vector<Decoded> got(8);
    std::vector<std::thread> threads;
    for (Decoded& g : got)
        threads.emplace_back([&] { g = table_piece(bytes(text), static_cast<long>(text.size()), true); });
    for (std::thread& t : threads) t.join();
    for (const Decoded& g : got) EXPECT_EQ(g, expected);
}

// Every entry as the C library gives it, asked for once and then from the
// table; and what the table takes for granted.
TEST_F(DecodeTable, EveryByteAndEveryPairAsTheCLibrary) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        wchar_t wc = 0;
        std::mbstate_t fresh{};
        const std::size_t r = std::mbrtowc(&wc, &c, 1, &fresh);
        if (b == 0) continue;
        if (b < 0x80) {
            EXPECT_TRUE(r == 1 && wc == b) << "ASCII " << b;
        } else if (decode_table::is_lead(static_cast<unsigned char>(b))) {
            EXPECT_EQ(r, static_cast<std::size_t>(-2)) << "lead byte " << b;
        } else {
            const decode_table::chars alone = decode_table::byte_alone(static_cast<unsigned char>(b));
            const int count = r == 1 ? 1 : 0;
            EXPECT_EQ(alone.count, count) << "byte " << b;
            if (count == 1) {
                EXPECT_EQ(alone.wide[0], wc) << "byte " << b;
            }
        }
    }
    int composed = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0; trail < 256; ++trail) {
            const unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
            const char* src = reinterpret_cast<const char*>(pair);
            wchar_t wide[3] = {};
            std::mbstate_t fresh{};
            const std::size_t made = ::mbsnrtowcs(wide, &src, 2, 3, &fresh);
            const bool whole = made != static_cast<std::size_t>(-1) && src == reinterpret_cast<const char*>(pair + 2);
            const int count = whole ? static_cast<int>(made) : 0;
            ASSERT_TRUE(count == 0 || decode_table::trail_column[trail] != decode_table::no_column)
                << lead << " " << trail << ": the C library takes a pair outside the columns";
            composed += count == 2;
            for (int time = 0; time < 2; ++time) {  // asked, then from the table
                const decode_table::chars c = decode_table::pair(pair[0], pair[1]);
                ASSERT_EQ(c.count, count) << lead << " " << trail;
                for (int k = 0; k < count; ++k) ASSERT_EQ(c.wide[k], wide[k]) << lead << " " << trail;
                wchar_t one = 0;
                ASSERT_EQ(decode_table::one_known(pair[0], pair[1], &one), count == 1) << lead << " " << trail;
                if (count == 1) {
                    ASSERT_EQ(one, wide[0]);
                }
            }
        }
    EXPECT_EQ(composed, 4);
}

// Random text cut into pieces of every length, the piece ending the text or
// not, against the C library's loop over the same piece.
TEST_F(DecodeTable, PiecesDecodeAsTheCLibrary) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_text(rng, 1 + rng() % 300);
        for (long n = 0; n <= static_cast<long>(text.size()); n += 1 + n / 16)
            for (bool ends : {false, true})
                ASSERT_EQ(table_piece(bytes(text), n, ends), c_library_piece(bytes(text), n, ends))
                    << "round " << round << ", " << n << " bytes, ends " << ends;
    }
}

// A zero byte is the zero wide character; a lead byte in front of one
// begins no character (mbsnrtowcs would end the text there).
TEST_F(DecodeTable, ZeroBytesAreZeroWideCharacters) {
    const unsigned char text[] = {'a', 0, 0xA4, 0, 0xA4, 0x40, 0};
    EXPECT_EQ(table_piece(text, sizeof text, true), (Decoded{7, 5, 1, std::wstring(L"a\0\0\u4E00\0", 5)}));
}

}  // namespace
