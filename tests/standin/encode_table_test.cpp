// The encoding table against the C library it stands for: every code point
// from U+0080 to U+2FFFF but U+00CA and U+00EA (which the C library holds
// back for a mark), as wcrtomb gives it on a fresh state, asked first from
// threads at once.
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "encode_table.h"

namespace {

// The bytes of c alone, as the table and as the C library give them; ""
// for none.
std::string from_table(std::uint32_t c) {
    unsigned char out[2];
    const int n = encode_table::bytes_of(c, out);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string from_c_library(std::uint32_t c) {
    char out[MB_LEN_MAX];
    std::mbstate_t fresh{};
    const std::size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), &fresh);
    return n == static_cast<std::size_t>(-1) ? "" : std::string(out, n);
}

bool asked(std::uint32_t c) { return c != 0xCA && c != 0xEA && (c < 0xD800 || c > 0xDFFF); }

TEST(EncodeTable, EveryCodePointAsTheCLibrary) {
    setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS"), nullptr);
    // Four threads fill the empty table at once, each over all of it.
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([] {
            for (std::uint32_t c = encode_table::first; c < encode_table::limit; ++c)
                if (asked(c)) from_table(c);
        });
    for (std::thread& t : threads) t.join();
    long with_form = 0;
    for (std::uint32_t c = encode_table::first; c < encode_table::limit; ++c) {
        if (!asked(c)) continue;
        const std::string expected = from_c_library(c);
        ASSERT_EQ(from_table(c), expected) << std::hex << "U+" << c;
        with_form += !expected.empty();
    }
    std::printf("%ld code points with a form in the locale\n", with_form);
}

}  // namespace
