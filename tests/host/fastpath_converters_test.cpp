// The fast paths of the run converters against the plain loops
// (LCBIG5HK_FASTPATH=0), call by call, through libX11: the same return,
// cursors, output and charset at every input count and every room, for each
// pass: AVX-512 and AVX2 (where the processor has them) and SSE2.
// Inputs and output rooms end at guard pages, and every call checks that the
// room past the output cursor keeps its bytes.  The text is made to leave
// the windows every way: runs shorter and longer than a window, HKSCS runs,
// leads C6 and F9, bytes that are no character, control bytes, escape bytes
// and other producers' designations in Compound Text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "ctext.h"
#include "host.h"

namespace t = lcbig5hk_test;

namespace {

// A converter of the module's database, opened with LCBIG5HK_FASTPATH set
// to `choice` (null: not set, the best the processor has).
std::unique_ptr<t::Converter> open_with(const char* choice, const char* from, const char* to) {
    if (choice != nullptr) setenv("LCBIG5HK_FASTPATH", choice, 1);
    else unsetenv("LCBIG5HK_FASTPATH");
    auto conv = std::make_unique<t::Converter>(t::big5hk_lcd(), from, to);
    unsetenv("LCBIG5HK_FASTPATH");
    return conv;
}

// The fast converters of from -> to, one of each pass: the best the
// processor has, AVX2 and SSE2 forced.  Each is a fast path, and on a
// processor with AVX-512 (and AVX2) each is a pass of its own where the
// converter has one, so that every pass is under test there.
std::vector<std::unique_ptr<t::Converter>> fast_converters(const char* from, const char* to) {
    std::vector<std::unique_ptr<t::Converter>> fast;
    for (const char* choice : {static_cast<const char*>(nullptr), "avx2", "sse2"}) fast.push_back(open_with(choice, from, to));
    auto plain = open_with("0", from, to);
    const auto convert_of = [](const std::unique_ptr<t::Converter>& c) { return c->get()->methods->convert; };
    for (const auto& f : fast) {
        EXPECT_TRUE(*f);
        if (!*f) return {};
        EXPECT_NE(convert_of(f), convert_of(plain));
    }
    __builtin_cpu_init();
    // "compoundText" to "multiByte" has an AVX-512 pass of its own only with
    // VBMI and VBMI2, "charSet" to "multiByte" no AVX2 one.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2") &&
        (std::strcmp(from, XlcNCompoundText) != 0 ||
         (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2")))) {
        EXPECT_NE(convert_of(fast[0]), convert_of(fast[1]));
    }
    if (__builtin_cpu_supports("avx2") && std::strcmp(from, XlcNCharSet) != 0) {
        EXPECT_NE(convert_of(fast[1]), convert_of(fast[2]));
    }
    return fast;
}

std::string pair(int lead, int trail) { return {static_cast<char>(lead), static_cast<char>(trail)}; }

// Runs of one kind each, of 1 to 70 bytes or characters, so that they end
// inside a window, fill one and go past it.
std::string random_text(std::mt19937& rng, std::size_t size) {
    std::string s;
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    while (s.size() < size) {
        const int length = 1 + pick(pick(4) == 0 ? 70 : 20);
        // Mostly ASCII and common Big5, as in real text, so that the windows settle most runs.
        const int kind = pick(20);
        for (int i = 0; i < length; ++i) {
            if (kind < 8) s.push_back(static_cast<char>(0x20 + pick(0x5F)));               // ASCII text
            else if (kind < 16) s += pair(0xA4 + pick(0x20), 0xA1 + pick(0x5E));          // common Big5
            else if (kind == 16) s += pair(0x88 + pick(8), 0x40 + pick(0x3F));             // HKSCS
            else if (kind == 17) s += pair(pick(2) ? 0xC6 : 0xF9, 0x40 + pick(0xBF));      // C6, F9: Big5 or not
            else if (kind == 18) s.push_back(static_cast<char>(pick(0x20)));              // control bytes
            else s.push_back(static_cast<char>(pick(2) ? 0x80 + pick(2) * 0x7F : 0xA4));  // no character, lone lead
        }
    }
    s.resize(size);
    return s;
}

struct Result {
    t::GuardedCall call;
    XlcCharSet charset;
};

// One call with the input's first `count` bytes and `room` bytes of room.
// args[0] is `charset` for "charSet" input, else where a charset is stored.
Result call(XlcConv conv, const std::string& input, long count, long room, XlcCharSet charset) {
    XlcCharSet stored = t::untouched_charset();
    XPointer args[1] = {charset != nullptr ? reinterpret_cast<XPointer>(charset) : reinterpret_cast<XPointer>(&stored)};
    Result r{t::guarded_call(conv, input.data(), 1, static_cast<std::size_t>(count), static_cast<int>(count), 1,
                             static_cast<int>(room), false, args, 1),
             stored};
    return r;
}

// The fast converter's call against the plain one's, for `count` and `room`.
void expect_same(XlcConv plain, XlcConv fast, const std::string& input, long count, long room,
                 XlcCharSet charset = nullptr) {
    const Result p = call(plain, input, count, room, charset), f = call(fast, input, count, room, charset);
    const std::string where = t::to_hex(input.substr(0, count)) + " room " + std::to_string(room);
    ASSERT_EQ(f.call.ret, p.call.ret) << where;
    ASSERT_EQ(f.call.consumed, p.call.consumed) << where;
    ASSERT_EQ(f.call.produced, p.call.produced) << where;
    ASSERT_EQ(f.call.to_left, p.call.to_left) << where;
    ASSERT_EQ(f.call.output, p.call.output) << where;
    ASSERT_EQ(f.charset, p.charset) << where;
}

// Every count of the input and every room up to 64 past what one call with
// all of it takes or the input's size (the converters to "charSet" take one
// run per call), so that rooms the windows need come with every count.
void compare_everywhere(XlcConv plain, XlcConv fast, const std::string& input, XlcCharSet charset = nullptr) {
    const long size = static_cast<long>(input.size());
    const Result whole = call(plain, input, size, 4 * size + 64, charset);
    const long full = std::max(4 * size + 64 - whole.call.to_left, size);
    for (long count = 0; count <= size; ++count)
        for (long room = 0; room <= full + 64; ++room) {
            expect_same(plain, fast, input, count, room, charset);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

struct Case {
    const char* name;
    const char* from;
    const char* to;
};

// The module's Compound Text of a text, by its plain encoder, with other
// producers' sequences and stray bytes put in now and then.
std::string compound_text_of(std::mt19937& rng, const std::string& text) {
    auto encoder = open_with("0", XlcNMultiByte, XlcNCompoundText);
    std::string ct = t::ct_bytes_call(encoder->get(), text, static_cast<int>(text.size() * 20 + 64)).bytes;
    const char* extras[] = {"\x1b$)A\xB0\xA1", "\x1b-A\xE9", ("\x9b" "1]"), "\x1b(B", "\x1b%/2??KAV-BIG5-1", "\x07",
                            "\x1b", "\xA4", "\x1b%/2"};
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) ct.insert(rng() % (ct.size() + 1), extras[rng() % 9]);
    return ct;
}

class FastPath : public ::testing::TestWithParam<Case> {
protected:
    // The plain converter, and the fast one of each instruction set.
    void SetUp() override {
        const Case& c = GetParam();
        ct_input = std::strcmp(c.from, XlcNCompoundText) == 0;
        plain = open_with("0", c.from, c.to);
        ASSERT_TRUE(*plain);
        fast = fast_converters(c.from, c.to);
        ASSERT_FALSE(fast.empty());
    }
    // The converters' input for a text: the text, or its Compound Text.
    std::string input_of(std::mt19937& rng, const std::string& text) const {
        return ct_input ? compound_text_of(rng, text) : text;
    }
    bool ct_input = false;
    std::unique_ptr<t::Converter> plain;
    std::vector<std::unique_ptr<t::Converter>> fast;
};

TEST_P(FastPath, MatchesThePlainLoopAtEveryCountAndRoom) {
    std::mt19937 rng_fixed(1);
    // Texts that start with bytes that are no character (found by the
    // encoder's fuzzer: a designation stored before the run was settled).
    const std::string fixed[] = {
        std::string("\xFF" "LC_CT\xFF\xFF\xFF\x00\x9E\xFF\xF8-\xFF\xFF\xFF\x00\x9E\xFF\xF8\xFF\xFF\xFF\x88\x00"
                    "\x9E\xFF\xF8-\xFF\xFF\xFF\x00\x9E",
                    35),
        "\xA4" + std::string(48, 'x'),
    };
    for (const std::string& text : fixed)
        for (const auto& f : fast) {
            compare_everywhere(plain->get(), f->get(), input_of(rng_fixed, text));
            if (HasFatalFailure()) return;
        }
    std::mt19937 rng(2024);
    for (int round = 0; round < 8 && !HasFatalFailure(); ++round) {
        // From some way into a text: the first run is any of its runs.
        const std::string text = random_text(rng, 160).substr(rng() % 60, 90);
        const std::string input = input_of(rng, text).substr(0, 160);
        for (const auto& f : fast) {
            compare_everywhere(plain->get(), f->get(), input);
            if (HasFatalFailure()) return;
        }
    }
}

// The AVX-512 encoder reads the text in 64-byte blocks from the call's
// start: pairs whose trail is the next block's first byte (Big5, HKSCS and
// lead C6), runs that cross a block's end or end on it, a run that fills a
// block, bytes that are no character inside the blocks, and a text whose
// last bytes make little output (the blocks' stores go up to 63 bytes past
// their runs and must leave the room's bytes there as they were), at every
// count and room.
TEST_P(FastPath, BlockEdgesMatchThePlainLoop) {
    if (std::strcmp(GetParam().name, "mbstocts") != 0) GTEST_SKIP() << "the blocks are the encoder's";
    std::string text = "a" + std::string(30, 'b');  // the Big5 pair below starts at byte 63
    while (text.size() < 63) text += pair(0xA4, 0xA4);
    text += pair(0xA5, 0x40) + "cd" + pair(0x88, 0x62);  // the HKSCS pair ends the 2nd block's first bytes
    while (text.size() < 125) text += text.size() % 3 ? pair(0xB0, 0xA1) : std::string("e");
    text.resize(127, 'e');
    text += pair(0xC6, 0xA1) + pair(0xC6, 0x40) + "f" + std::string(70, 'g');  // lead C6 at 127; a run past a block
    text += pair(0xF9, 0xD6) + pair(0xF9, 0xA1);
    text.resize(253, 'i');
    // A one-byte run ends the 4th block; bytes that are no character fill
    // the 5th, so little output comes behind the blocks.
    text += pair(0xA4, 0xA4) + "j" + std::string(70, '\x80') + pair(0xA4, 0xA4) + "h\xFF" "hh" + pair(0xA4, 0xA4);
    std::mt19937 rng(5);
    for (const auto& f : fast) {
        compare_everywhere(plain->get(), f->get(), input_of(rng, text));
        if (HasFatalFailure()) return;
    }
}

// The AVX-512 encoder stores each block's output as it reads the block and
// hands the run in hand on where its blocks end: to the run that starts at
// the next block, to the plain loop (an ASCII run that goes on, here
// through a byte that is no character), or from its start again (an ASCII
// run ended by bytes that are no character, which leave little output
// behind the blocks' stores); and blocks full of run starts.  At every count
// and room.
TEST_P(FastPath, RunsInHandWhereTheBlocksEndMatchThePlainLoop) {
    if (std::strcmp(GetParam().name, "mbstocts") != 0) GTEST_SKIP() << "the blocks are the encoder's";
    std::string dense;  // a run start every 1 or 2 characters, ASCII at the block's end
    while (dense.size() < 60) dense += "a" + pair(0xA4, 0xA4) + pair(0x88, 0x62);
    dense.resize(64, 'a');
    const std::string texts[] = {
        std::string(64, 'a') + pair(0xA4, 0xA4) + std::string(60, 'b') + pair(0xA5, 0x40) + std::string(60, 'c'),
        dense + std::string(70, '\x80') + "e" + pair(0xA4, 0xA4),
        std::string(84, 'a') + "\xFF" + std::string(80, 'b') + pair(0xA5, 0x40) + std::string(40, 'c'),
        dense + dense + std::string(60, 'd') + pair(0xA4, 0xA4),
    };
    // The blocks are the best pass's only.
    std::mt19937 rng(9);
    for (const std::string& text : texts) {
        compare_everywhere(plain->get(), fast[0]->get(), input_of(rng, text));
        if (HasFatalFailure()) return;
    }
}

// Long texts: counts and rooms near the end of the text and the room, where
// the windows hand over to the plain loop.
TEST_P(FastPath, LongTextsMatchThePlainLoop) {
    std::mt19937 rng(77);
    for (int round = 0; round < 30 && !HasFatalFailure(); ++round) {
        const std::string input = input_of(rng, random_text(rng, 3000));
        const long size = static_cast<long>(input.size());
        const long full = std::max(4 * size + 64 - call(plain->get(), input, size, 4 * size + 64, nullptr).call.to_left, size);
        std::uniform_int_distribution<long> near(0, 80);
        for (int k = 0; k < 40 && !HasFatalFailure(); ++k) {
            const long count = std::max(0L, size - (k % 2 ? near(rng) : static_cast<long>(rng() % (size + 1))));
            const long room = std::max(0L, k % 3 ? full + 2 - near(rng) : static_cast<long>(rng() % (full + 3)));
            for (const auto& f : fast) expect_same(plain->get(), f->get(), input, count, room);
        }
    }
}

// "multiByte" to "charSet" takes one run per call, so the tests above see
// only each text's first run: here every run of long texts, each call from
// where the plain loop's call before it stopped, with all the room and with
// a room just short of the run and just past it.
TEST(FastPathRuns, EveryRunOfLongTextsMatchesThePlainLoop) {
    auto plain = open_with("0", XlcNMultiByte, XlcNCharSet);
    const std::vector<std::unique_ptr<t::Converter>> fast = fast_converters(XlcNMultiByte, XlcNCharSet);
    ASSERT_FALSE(fast.empty());
    std::mt19937 rng(5);
    for (int round = 0; round < 20 && !HasFatalFailure(); ++round) {
        const std::string text = random_text(rng, 3000);
        for (std::size_t at = 0; at < text.size() && !HasFatalFailure();) {
            const std::string rest = text.substr(at);
            const long size = static_cast<long>(rest.size());
            const Result whole = call(plain->get(), rest, size, size + 64, nullptr);
            for (const long room : {size + 64, whole.call.produced - 1 + static_cast<long>(rng() % 3)})
                for (const auto& f : fast) expect_same(plain->get(), f->get(), rest, size, room);
            at += std::max<std::size_t>(whole.call.consumed, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Converters, FastPath,
                         ::testing::Values(Case{"mbstocs", XlcNMultiByte, XlcNCharSet},
                                           Case{"mbstocts", XlcNMultiByte, XlcNCompoundText},
                                           Case{"ctstombs", XlcNCompoundText, XlcNMultiByte}),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder's windows against the plain decoder: a designation, an escape
// byte that is none of the module's, and runs short and long stand at every
// place against a window's edge (64 shifts cover windows of 32 and 64
// bytes), with the input and the room ending anywhere near the end.
TEST(FastPathCompoundText, RunsAtEveryPlaceAgainstAWindowEdgeMatchThePlainDecoder) {
    auto plain = open_with("0", XlcNCompoundText, XlcNMultiByte);
    const std::vector<std::unique_ptr<t::Converter>> fast = fast_converters(XlcNCompoundText, XlcNMultiByte);
    ASSERT_FALSE(fast.empty());
    const std::string ascii = "\x1b(B", big5 = "\x1b%/2??KAV-BIG5-1", hkscs = "\x1b%/2??KAV-HKSCS-1";
    // The last: a set designated into GL stays there past the next escape
    // byte, which is none of the module's.
    const std::string others[] = {"\x1b$)A\xB0\xA1", "\x1b%/2??KAV", "\x1b", "\x1b(B\x1b(B", big5 + "\xA4",
                                  "\x1b$(A\x1b\x7f" "0!0!"};
    for (int shift = 0; shift < 64 && !HasFatalFailure(); ++shift) {
        std::string ct = ascii + std::string(shift, 'a') + big5 + "\xA4\x40\xB0\xA1" + ascii + "x\n" + hkscs + "\x88\x40" +
                         ascii + std::string(70, 'y') + big5 + std::string(80, '\xA5') + ascii + std::string(40 + shift % 16, 'q') + others[shift % 6] + ascii + "z" +
                         big5 + "\xA4\x40" + ascii + std::string(40 + shift % 7, 'w') + big5 + "\xA4\xA4";
        const long size = static_cast<long>(ct.size());
        const long full = size;  // the text is never longer than its Compound Text
        for (const auto& f : fast) {
            for (long count = 128; count <= size && !HasFatalFailure(); ++count) expect_same(plain->get(), f->get(), ct, count, full);
            for (long room = 60; room <= full && !HasFatalFailure(); ++room) expect_same(plain->get(), f->get(), ct, size, room);
        }
    }
}

// The AVX-512 decoder's 64-byte blocks against the plain decoder: each
// block finds its designations from the escape bytes, so they stand here at
// every place against a block's end; runs whose class and pair parity go on
// through several blocks; and, in the middle of long runs, the bytes that
// make the blocks hand over (a byte that breaks a run of pairs, control and
// high bytes in ASCII runs, a designation that is none of the module's or is
// cut by another), with the input and the room ending anywhere.
TEST(FastPathCompoundText, BlocksMatchThePlainDecoder) {
    auto plain = open_with("0", XlcNCompoundText, XlcNMultiByte);
    const std::vector<std::unique_ptr<t::Converter>> fast = fast_converters(XlcNCompoundText, XlcNMultiByte);
    ASSERT_FALSE(fast.empty());
    const std::string ascii = "\x1b(B", big5 = "\x1b%/2??KAV-BIG5-1", hkscs = "\x1b%/2??KAV-HKSCS-1";
    std::string pairs, hk_pairs, text;
    for (int i = 0; i < 150; ++i) {
        pairs += pair(0xA4 + i % 0x20, i % 3 ? 0xA1 + i % 0x5E : 0x40 + i % 0x3F);
        hk_pairs += pair(0x88 + i % 8, 0x40 + i % 0x3F);
        text.push_back(static_cast<char>(i % 40 ? 0x20 + i % 0x5F : '\n'));
    }
    const auto at_half = [](const std::string& run, const std::string& odd) {
        return run.substr(0, run.size() / 2) + odd + run.substr(run.size() / 2);
    };
    const std::string cases[] = {
        ascii + "a" + big5 + pairs + ascii + "b" + hkscs + hk_pairs + ascii + text,  // pairs at odd bytes, then even
        "ab" + hkscs + hk_pairs + big5 + pairs + ascii + text + big5 + pairs,          // text before any designation
        ascii + "a" + big5 + at_half(pairs, "A") + ascii + text,                       // ASCII where a pair leads
        ascii + big5 + at_half(std::string(300, '\xA4'), "A") + ascii + text,          // the same, in pairs read either way
        big5 + at_half(pairs, "\xA4") + ascii + text,                                  // a lone lead
        big5 + pairs + "\xA4" + ascii + text + big5 + pairs,                           // a run of pairs of odd length
        ascii + at_half(text, "\x07") + big5 + pairs,                                  // a control byte
        ascii + at_half(text, "\xE9") + big5 + pairs,                                  // Latin-1 in GR
        ascii + at_half(text, "\x9b" "1]") + big5 + pairs,                             // CSI
        ascii + at_half(text, "\x1b%/2??KAV-BIG5-2") + pairs + ascii + text,           // not the module's
        ascii + at_half(text, "\x1b%/2??KAV") + ascii + text + big5 + pairs,           // cut by another
        ascii + at_half(text, "\x1b(C") + ascii + text,
    };
    for (const std::string& ct : cases) {
        const long size = static_cast<long>(ct.size());
        for (const auto& f : fast) {
            for (long count = 0; count <= size && !HasFatalFailure(); ++count) expect_same(plain->get(), f->get(), ct, count, size + 64);
            for (long room = 0; room <= size && !HasFatalFailure(); ++room) expect_same(plain->get(), f->get(), ct, size, room);
        }
    }
    // Designations at every place against a block's end, a run of each
    // kind between them.
    for (int shift = 0; shift < 64 && !HasFatalFailure(); ++shift) {
        const std::string ct = ascii + std::string(shift, 'a') + big5 + pairs.substr(0, 6) + hkscs + hk_pairs.substr(0, 4) +
                               ascii + "x" + big5 + pairs.substr(0, 40) + ascii + text.substr(0, 70) + hkscs +
                               hk_pairs.substr(0, 30) + big5 + pairs.substr(0, 2) + ascii + text.substr(0, 60);
        const long size = static_cast<long>(ct.size());
        for (const auto& f : fast) {
            for (long count = 100; count <= size && !HasFatalFailure(); ++count) expect_same(plain->get(), f->get(), ct, count, size + 64);
            for (long room = 0; room <= size && !HasFatalFailure(); ++room) expect_same(plain->get(), f->get(), ct, size, room);
        }
    }
}

// Long text with few runs goes to the windows before the blocks start, and
// back to the blocks from inside a long run of pairs, or at the start of a
// run where the text grows dense: texts of each kind in turn, and faults in
// each part, at counts and rooms across all of it.
TEST(FastPathCompoundText, SparseAndDenseTextMatchThePlainDecoder) {
    auto plain = open_with("0", XlcNCompoundText, XlcNMultiByte);
    const std::vector<std::unique_ptr<t::Converter>> fast = fast_converters(XlcNCompoundText, XlcNMultiByte);
    ASSERT_FALSE(fast.empty());
    const std::string ascii = "\x1b(B", big5 = "\x1b%/2??KAV-BIG5-1", hkscs = "\x1b%/2??KAV-HKSCS-1";
    std::mt19937 rng(7);
    const auto words = [&rng](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 50 ? 0x20 + rng() % 0x5F : '\n'));
        return s;
    };
    const auto pairs = [&rng](int n, bool hk) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += hk ? pair(0x88 + rng() % 8, 0x40 + rng() % 0x3F) : pair(0xA4 + rng() % 0x20, 0xA1 + rng() % 0x5E);
        return s;
    };
    // Sparse: about 400 bytes of ASCII between short runs of pairs.
    const auto sparse = [&](int bytes) {
        std::string s;
        while (static_cast<int>(s.size()) < bytes)
            s += ascii + words(300 + rng() % 200) + big5 + pairs(1 + rng() % 3, false) + hkscs + pairs(1, true);
        return s;
    };
    // Dense: runs of a few characters.
    const auto dense = [&](int bytes) {
        std::string s;
        while (static_cast<int>(s.size()) < bytes)
            s += ascii + words(1 + rng() % 12) + big5 + pairs(1 + rng() % 6, false);
        return s;
    };
    // Texts long enough to be judged (some tens of KiB), and parts long
    // enough for the judgement to change: sparse text, then a long run of
    // pairs; sparse text, then dense text, then sparse again.
    const std::string first = sparse(70000), long_pairs = big5 + pairs(400, false) + hkscs + pairs(200, true);
    const std::string with_pairs = first + long_pairs + sparse(4000) + ascii + words(90);
    const std::string third = dense(8000);
    const std::string with_dense = first + third + sparse(8000) + ascii + words(90);
    const auto with_at = [](const std::string& text, std::size_t k, const std::string& odd) {
        return text.substr(0, k) + odd + text.substr(k);
    };
    const std::string cases[] = {
        with_pairs,
        with_dense,
        with_at(with_pairs, first.size() / 2 + 1, "\x07"),                        // a control byte in sparse text
        with_at(with_pairs, first.size() + big5.size() + 500, "\xA4"),             // a lone lead in a long run of pairs
        with_at(with_dense, first.size() + third.size() / 2, "\x1b(C"),            // not the module's, in dense text
    };
    for (const std::string& ct : cases) {
        const long size = static_cast<long>(ct.size());
        for (const auto& f : fast) {
            for (long count = 0; count <= size && !HasFatalFailure(); count += 1 + count % 1021)
                expect_same(plain->get(), f->get(), ct, count, size + 64);
            for (long room = 0; room <= size && !HasFatalFailure(); room += 1 + room % 1009)
                expect_same(plain->get(), f->get(), ct, size, room);
        }
    }
}

// "charSet" to "multiByte" gets one run per call with its charset: the runs
// that "multiByte" to "charSet" makes, two of them joined, runs with bytes
// that are no character in them, and runs of a charset other than the
// locale's three, which the fast path leaves to the plain loop.
TEST(FastPathCharSet, MatchesThePlainLoopAtEveryCountAndRoom) {
    auto plain = open_with("0", XlcNCharSet, XlcNMultiByte);
    const std::vector<std::unique_ptr<t::Converter>> fast = fast_converters(XlcNCharSet, XlcNMultiByte);
    ASSERT_FALSE(fast.empty());
    auto runs_conv = open_with("0", XlcNMultiByte, XlcNCharSet);
    const XlcCharSet latin1 = _XlcGetCharSet("ISO8859-1:GL");
    ASSERT_NE(latin1, nullptr);
    std::mt19937 rng(99);
    for (int round = 0; round < 2; ++round) {
        const std::vector<t::Run> runs = t::runs_of(runs_conv->get(), random_text(rng, 300));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const XlcCharSet charset = _XlcGetCharSet(runs[i].charset.c_str());
            ASSERT_NE(charset, nullptr) << runs[i].charset;
            std::string joined = runs[i].bytes + (i + 1 < runs.size() ? runs[i + 1].bytes : "");
            std::string broken = runs[i].bytes;
            broken.insert(rng() % (broken.size() + 1), 1, static_cast<char>(0x80 + rng() % 2 * 0x7F));
            for (const std::string& input : {runs[i].bytes, i % 4 == 0 ? joined : broken, broken})
                for (const XlcCharSet cs : {charset, i % 8 == 0 ? latin1 : charset})
                    for (const auto& f : fast) {
                        compare_everywhere(plain->get(), f->get(), input, cs);
                        if (HasFatalFailure()) return;
                    }
        }
    }
}

// The fast path is chosen only for a database of the module's three code
// sets: the test locale with two keeps the plain loops.
TEST(FastPathChoice, TwoCodeSetDatabaseKeepsThePlainLoops) {
    unsetenv("LCBIG5HK_FASTPATH");
    t::Converter two(t::two_code_set_lcd(), XlcNMultiByte, XlcNCharSet);
    auto plain = open_with("0", XlcNMultiByte, XlcNCharSet);
    ASSERT_TRUE(two);
    EXPECT_EQ(two.get()->methods->convert, plain->get()->methods->convert);
}

}  // namespace
