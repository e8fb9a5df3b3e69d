// Many threads convert at once through the real libX11, all nine
// conversions, on converter objects that they share and on objects of their
// own; every thread must get what one thread alone gets.  Run under
// ThreadSanitizer by the thread stage of the test scripts.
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

struct Converters {
    explicit Converters(XLCd lcd)
        : mbstocs(lcd, XlcNMultiByte, XlcNCharSet), mbtocs(lcd, XlcNMultiByte, XlcNChar),
          wcstocs(lcd, XlcNWideChar, XlcNCharSet), cstombs(lcd, XlcNCharSet, XlcNMultiByte),
          cstowcs(lcd, XlcNCharSet, XlcNWideChar), mbstocts(lcd, XlcNMultiByte, XlcNCompoundText),
          wcstocts(lcd, XlcNWideChar, XlcNCompoundText), ctstombs(lcd, XlcNCompoundText, XlcNMultiByte),
          ctstowcs(lcd, XlcNCompoundText, XlcNWideChar) {}
    t::Converter mbstocs, mbtocs, wcstocs, cstombs, cstowcs, mbstocts, wcstocts, ctstombs, ctstowcs;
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

// Everything the nine conversions make of the text, in one string.
std::string convert_everything(const Converters& c) {
    const std::wstring wide = wide_all(c.cstowcs.get(), text);
    std::string all;
    for (XlcConv runs_conv : {c.mbstocs.get(), c.mbtocs.get()}) {
        for (const t::Run& r : t::runs_of(runs_conv, text)) {
            all += r.charset + ":" + r.bytes + "|";
            all += t::joined(t::runs_of(c.cstombs.get(), r.bytes)) + "|";
            for (wchar_t w : wide_all(c.cstowcs.get(), r.bytes)) all += std::to_string(w) + " ";
        }
    }
    for (const t::Run& r : t::wide_runs_of(c.wcstocs.get(), wide, 64)) all += r.charset + ":" + r.bytes + "|";
    const std::string ct = t::joined(t::runs_of(c.mbstocts.get(), text, 4096));
    const std::string ct_wide = t::joined(t::wide_runs_of(c.wcstocts.get(), wide, 4096));
    all += ct + "|" + ct_wide + "|";
    all += t::joined(t::runs_of(c.ctstombs.get(), ct)) + "|";
    for (wchar_t w : wide_all(c.ctstowcs.get(), ct_wide)) all += std::to_string(w) + " ";
    return all;
}

TEST(Threads, ConvertAtOnceOnSharedAndOwnConverters) {
    XLCd lcd = t::big5hk_lcd();
    ASSERT_NE(lcd, nullptr);
    const Converters shared(lcd);
    const std::string expected = convert_everything(shared);
    ASSERT_NE(expected.find("BIG5HKSCS-0"), std::string::npos) << "the text has no HKSCS run";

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
