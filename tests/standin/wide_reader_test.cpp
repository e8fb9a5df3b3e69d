// The wide reader's fast ways (ASCII without a call, the encoding table)
// against its plain way, one wcrtomb per wide character: the same
// characters, bytes and counts, on random text at every length.  The input
// ends at a guard page.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "big5hk.h"
#include "wide_reader.h"
#include "guarded.h"

namespace {

struct Read {
    std::string bytes;
    int wide_count;
    bool rejected;
    long position;  // after the character
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
    os << "bytes";
    for (unsigned char c : r.bytes) os << ' ' << std::hex << int(c) << std::dec;
    return os << ", wide " << r.wide_count << ", rejected " << r.rejected << ", at " << r.position;
}

std::vector<Read> read_all(const wchar_t* input, long count, bool fast) {
    wide_reader reader;
    wide_reader_start(&reader, input, count, fast);
    std::vector<Read> reads;
    while (reader.position < count) {
        wide_char_bytes c;
        wide_reader_next(&reader, &c);
        reads.push_back({std::string(reinterpret_cast<char*>(c.bytes), c.length), c.wide_count, c.rejected,
                         reader.position});
    }
    return reads;
}

// Characters of every kind the reader tells apart, in stretches.
std::wstring random_wide(std::mt19937& rng, std::size_t size, const std::vector<wchar_t>& double_byte) {
    const wchar_t specials[] = {0xCA, 0xEA, 0x304, 0x30C, 0xE0001, 0xE007F, 0x80, 0x100, 0x10FFFF, 0, -5};
    std::wstring s;
    while (s.size() < size) {
        const int run = 1 + static_cast<int>(rng() % 30);
        const int kind = static_cast<int>(rng() % 4);
        for (int i = 0; i < run; ++i) {
            if (kind == 0) s.push_back(static_cast<wchar_t>(0x20 + rng() % 0x60));
            else if (kind == 3 || rng() % 12 == 0) s.push_back(specials[rng() % std::size(specials)]);
            else s.push_back(double_byte[rng() % double_byte.size()]);
        }
    }
    s.resize(size);
    return s;
}

TEST(WideReader, FastWaysMatchThePlainWay) {
    setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS"), nullptr);
    std::vector<wchar_t> double_byte;  // the wide characters of Big5 and HKSCS pairs
    for (int lead = 0x81; lead <= 0xFE; lead += 3)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            wchar_t wide[3];
            if (std::mbstowcs(wide, pair, 3) == 1) double_byte.push_back(wide[0]);
        }
    ASSERT_GT(double_byte.size(), 5000u);
    std::mt19937 rng(29);
    for (int round = 0; round < 60; ++round) {
        const std::wstring text = random_wide(rng, 200, double_byte);
        for (long count = 0; count <= static_cast<long>(text.size()); ++count) {
            const lcbig5hk_test::GuardedBuffer guarded(text.data(), count * sizeof(wchar_t));
            const wchar_t* input = guarded.as<const wchar_t>();
            ASSERT_EQ(read_all(input, count, true), read_all(input, count, false)) << "count " << count;
        }
    }
}

}  // namespace
