// Many threads convert at once through the real libX11, all ten
// conversions, on converter objects that they share and on objects of their
// own; every thread must get what one thread alone gets.  Compound Text of
// other producers goes through the C library's iconv, whose descriptors
// hold state: each thread must use its own.  Run under ThreadSanitizer by
// the thread stage of the test scripts.
#include <atomic>
#include <latch>
#include <thread>

#include "host.h"
#include "wide.h"

namespace t = lcbig5hk_test;

namespace {

constexpr int thread_count = 24;  // half on shared objects, half on their own
constexpr int rounds = 400;

// ASCII, Big5, HKSCS, the pairs that stand for two wide characters, an
// unconvertible byte and a lead byte at the end.
const std::string text = t::hex("41 42 A4 40 A4 41 88 40 88 62 43 F9 D5 FE FE 20 FF 41 A4 40 88 A5 C6 A1 0A A4");

// Standard Compound Text as libX11 writes it in other locales: JIS X 0208
// (香港) in GL and GR, a big5-0 segment, a UTF-8 segment (哋, U+00CA
// U+0304), Latin-1 in GR, KS C 5601 (which the locale lacks), GB 2312.
const std::string foreign = t::hex(
    "1B 24 28 42 39 61 39 41 1B 28 42 20 1B 24 29 42 B9 E1 B9 C1 "
    "1B 25 2F 32 80 8B 62 69 67 35 2D 30 02 A4 40 A4 41 "
    "1B 25 47 E5 93 8B C3 8A CC 84 1B 25 40 "
    "1B 2D 41 E9 E8 1B 24 29 43 B0 A1 1B 24 29 41 C4 E3 BA C3");

struct Converters {
    explicit Converters(XLCd lcd)
        : mbstocs(lcd, XlcNMultiByte, XlcNCharSet), mbtocs(lcd, XlcNMultiByte, XlcNChar),
          wcstocs(lcd, XlcNWideChar, XlcNCharSet), cstombs(lcd, XlcNCharSet, XlcNMultiByte),
          cstowcs(lcd, XlcNCharSet, XlcNWideChar), mbstocts(lcd, XlcNMultiByte, XlcNCompoundText),
          wcstocts(lcd, XlcNWideChar, XlcNCompoundText), ctstombs(lcd, XlcNCompoundText, XlcNMultiByte),
          ctstowcs(lcd, XlcNCompoundText, XlcNWideChar), ctstoutf8(lcd, XlcNCompoundText, XlcNUtf8String),
          mbstowcs(lcd, XlcNMultiByte, XlcNWideChar), wcstombs(lcd, XlcNWideChar, XlcNMultiByte),
          mbstoutf8(lcd, XlcNMultiByte, XlcNUtf8String), utf8tombs(lcd, XlcNUtf8String, XlcNMultiByte),
          utf8towcs(lcd, XlcNUtf8String, XlcNWideChar), utf8tocts(lcd, XlcNUtf8String, XlcNCompoundText) {}
    t::Converter mbstocs, mbtocs, wcstocs, cstombs, cstowcs, mbstocts, wcstocts, ctstombs, ctstowcs, ctstoutf8;
    // libX11's own for these used the process's hidden state of mbtowc and wctomb.
    t::Converter mbstowcs, wcstombs, mbstoutf8, utf8tombs, utf8towcs, utf8tocts;
};

// Bytes to wide characters, call after call.
std::wstring wide_all(XlcConv conv, const std::string& in) {
    std::wstring out;
    XPointer from = const_cast<char*>(in.data());
    int from_left = static_cast<int>(in.size());
    wchar_t buf[64];
    for (int guard = 0; from_left > 0 && guard < 1000; ++guard) {
        XPointer to = reinterpret_cast<XPointer>(buf);
        int to_left = 64;
        if (_XlcConvert(conv, &from, &from_left, &to, &to_left, nullptr, 0) < 0) break;
        out.append(buf, reinterpret_cast<wchar_t*>(to) - buf);
    }
    return out;
}

// Everything the ten conversions make of the texts, in one string.
std::string convert_everything(const Converters& c) {
    const std::wstring wide = wide_all(c.cstowcs.get(), text);
    std::string all;
    for (XlcConv runs_conv : {c.mbstocs.get(), c.mbtocs.get()}) {
        for (const t::Run& r : t::runs_of(runs_conv, text)) {
            all += r.charset + ":" + r.bytes + "|";
            all += t::joined(t::runs_of(c.cstombs.get(), r.bytes, 8192, 0)) + "|";
            for (wchar_t w : wide_all(c.cstowcs.get(), r.bytes)) all += std::to_string(w) + " ";
        }
    }
    for (const t::Run& r : t::wide_runs_of(c.wcstocs.get(), wide, 64)) all += r.charset + ":" + r.bytes + "|";
    const std::string ct = t::joined(t::runs_of(c.mbstocts.get(), text, 4096));
    const std::string ct_wide = t::joined(t::wide_runs_of(c.wcstocts.get(), wide, 4096));
    all += ct + "|" + ct_wide + "|";
    all += t::joined(t::runs_of(c.ctstombs.get(), ct)) + "|";
    for (wchar_t w : wide_all(c.ctstowcs.get(), ct_wide)) all += std::to_string(w) + " ";
    all += "|" + t::joined(t::runs_of(c.ctstombs.get(), foreign)) + "|";
    all += t::joined(t::runs_of(c.ctstoutf8.get(), foreign)) + "|" + t::joined(t::runs_of(c.ctstoutf8.get(), ct)) + "|";
    for (wchar_t w : wide_all(c.ctstowcs.get(), foreign)) all += std::to_string(w) + " ";
    // Multibyte, wide and UTF-8 text of the locale, each way, in small rooms
    // (composed pairs and U+00CA at the ends of the calls).
    all += "|";
    for (wchar_t w : wide_all(c.mbstowcs.get(), text)) all += std::to_string(w) + " ";
    all += "|" + t::joined(t::wide_runs_of(c.wcstombs.get(), wide, 3));
    const std::string utf8 = t::joined(t::runs_of(c.mbstoutf8.get(), text, 5));
    all += "|" + utf8 + "|" + t::joined(t::runs_of(c.utf8tombs.get(), utf8, 3)) + "|";
    for (wchar_t w : wide_all(c.utf8towcs.get(), utf8)) all += std::to_string(w) + " ";
    all += "|" + t::joined(t::runs_of(c.utf8tocts.get(), utf8, 4096));
    return all;
}

TEST(Threads, ConvertAtOnceOnSharedAndOwnConverters) {
    XLCd lcd = t::big5hk_lcd();
    ASSERT_NE(lcd, nullptr);
    const Converters shared(lcd);
    const std::string expected = convert_everything(shared);
    ASSERT_NE(expected.find("BIG5HKSCS-0"), std::string::npos) << "the text has no HKSCS run";
    // The foreign text came through iconv: 香港 from JIS X 0208, 哋 from UTF-8.
    ASSERT_NE(expected.find(t::hex("AD BB B4 E4 20 AD BB B4 E4 A4 40 A4 41 92 5D 88 62")), std::string::npos);

    std::atomic<int> mismatches{0}, rounds_done{0};
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, own = i % 2 == 1] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                // Objects of its own, opened and closed while others convert.
                std::string got = own ? convert_everything(Converters(lcd)) : convert_everything(shared);
                if (got != expected) ++mismatches;
                ++rounds_done;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(rounds_done.load(), thread_count * rounds);
}

}  // namespace
