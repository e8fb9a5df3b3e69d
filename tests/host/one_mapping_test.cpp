// The locale's conversions among multibyte, wide, UTF-8 and Latin-1 text
// through the real libX11, against glibc's iconv of the whole text (with the
// semantics of `iconv -c`): the same characters for every room, however
// the calls cut the text, and every buffer guarded.
#include <random>

#include "host.h"
#include "one_mapping.h"
#include "other_locales.h"

namespace t = lcbig5hk_test;

namespace {

using t::bytes_of;
using t::utf8_of;
using t::wide_of;
using t::wide_of_utf8;
using Kind = t::TextKind;
const Kind& multibyte = t::multibyte_kind;
const Kind& wide = t::wide_kind;
const Kind& utf8 = t::utf8_kind;
const Kind& latin1 = t::latin1_kind;

std::string reference(const std::string& text, const Kind& from, const Kind& to, long* dropped) {
    return t::one_mapping_reference(text, from, to, dropped);
}

// The whole text converted call after call, each call into a guarded room
// of `room` units (guarded_call checks that the room past the output cursor
// keeps what it held).  A call that fails must change nothing, and is the
// last.
struct Whole {
    std::string out;
    long skipped = 0;
    long calls = 0;
    long rest = 0;  // input units left when a call failed
};

Whole convert_whole(XlcConv conv, const std::string& text, const Kind& from, const Kind& to, int room) {
    Whole w;
    const long count = static_cast<long>(text.size() / from.unit);
    for (long pos = 0; pos < count; ++w.calls) {
        const long left = count - pos;
        const t::GuardedCall g =
            t::guarded_call(conv, text.data() + pos * from.unit, from.unit, left, static_cast<int>(left), to.unit, room);
        if (g.ret < 0) {
            EXPECT_EQ(g.consumed, 0);
            EXPECT_EQ(g.produced, 0);
            EXPECT_EQ(g.to_left, room);
            w.rest = left;
            return w;
        }
        EXPECT_GT(g.consumed, 0) << "a call that consumes nothing must fail";
        EXPECT_EQ(g.from_left, left - g.consumed);
        EXPECT_EQ(g.to_left, room - g.produced);
        w.out += g.output;
        w.skipped += g.ret;
        pos += g.consumed;
        if (g.consumed == 0) break;
    }
    return w;
}

// Wide characters and bytes that something is particular about in glibc's
// Big5-HKSCS.
constexpr wchar_t cap_e_circumflex = 0xCA, e_circumflex = 0xEA, macron = 0x304, caron = 0x30C;

std::wstring random_wide(std::mt19937& rng, int length) {
    static const wchar_t pool[] = {
        cap_e_circumflex, e_circumflex, cap_e_circumflex, e_circumflex, macron, caron, macron, caron,
        0xE0001, 0xE007F, 0xE0020,  // tag characters: no bytes
        0x1F600, 0x20AC, 0xA9,      // no Big5-HKSCS form
        L'a', L'Z', L'\0', L' ', 0x80, 0xE9, 0xC0, 0x4E00, 0x4E11, 0x31C0, 0x43F0, 0x2460, 0x7881, 0x20021, 0x2A3A5};
    std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
    std::wstring s;
    for (int i = 0; i < length; ++i) s.push_back(pool[pick(rng)]);
    return s;
}

std::string random_multibyte(std::mt19937& rng, int length) {
    static const char* const pool[] = {
        "\x88\x62", "\x88\x64", "\x88\xA3", "\x88\xA5",  // two wide characters each
        "\x88\x66", "\x88\xA7",                          // U+00CA, U+00EA alone
        "A", "z", " ", "\n", "\xA4\x40", "\xA4\xA1", "\xF9\xD6", "\x87\x40", "\x88\x40", "\xFE\xFE", "\xC6\xA1",
        "\x80",  // U+0080 in the C library
        "\xFF", "\x81", "\xA1\x7F", "\xA4", "\x81\x40",  // bytes that begin no character
    };
    std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
    std::string s;
    for (int i = 0; i < length; ++i) {
        const char* piece = pool[pick(rng)];
        s += piece;
    }
    if (length > 2) s.insert(s.size() / 2, 1, '\0');  // a zero byte is a character
    return s;
}

std::string random_text(std::mt19937& rng, const Kind& kind, int length) {
    if (&kind == &multibyte) return random_multibyte(rng, length);
    const std::wstring w = random_wide(rng, length);
    if (&kind == &wide) return bytes_of(w);
    if (&kind == &utf8) {
        std::string s = utf8_of(w);
        // A byte that begins no character, between two characters: inside
        // one, the count depends on how much of the broken one is skipped
        // at once (iconv: the length its first byte promises).
        std::size_t at = s.size() / 3;
        while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
        s.insert(at, "\xFF");
        return s;
    }
    std::string s;  // Latin-1: the wide characters up to U+00FF
    for (wchar_t c : w)
        if (static_cast<std::uint32_t>(c) <= 0xFF) s += static_cast<char>(c);
    return s;
}

// "" when equal; else the bytes around the first difference.
std::string first_difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t from = at > 8 ? at - 8 : 0;
    return "at byte " + std::to_string(at) + ": got [" + t::to_hex(got.substr(from, 24)) + "] expected [" +
           t::to_hex(expected.substr(from, 24)) + "]";
}

struct Pair {
    const Kind* from;
    const Kind* to;
    int least_room;  // the room of the widest character
};

std::string pair_name(const ::testing::TestParamInfo<Pair>& info) {
    return std::string(info.param.from->xlc_name) + "_to_" + info.param.to->xlc_name;
}

// The whole text converted with calls of `room` units gives `expected`
// and counts `dropped`.
void expect_whole(XlcConv conv, const std::string& text, const Pair& p, long room, const std::string& expected,
                  long dropped, const std::string& what) {
    const Whole w = convert_whole(conv, text, *p.from, *p.to, static_cast<int>(room));
    const std::string where =
        what + " room " + std::to_string(room) + (text.size() < 120 ? " [" + t::to_hex(text) + "]" : "");
    ASSERT_EQ(w.rest, 0) << where;
    ASSERT_EQ(first_difference(w.out, expected), "") << where;
    ASSERT_EQ(w.skipped, dropped) << where;
}

class EveryRoom : public ::testing::TestWithParam<Pair> {};

// Random text dense with what troubles a conversion character by
// character; every room from the widest character up to two past the whole
// output; one text long enough to cross the blocks that UTF-8 and Latin-1
// input is decoded in.
TEST_P(EveryRoom, EqualsIconvOfTheWholeText) {
    const Pair& p = GetParam();
    t::Converter conv(t::big5hk_lcd(), p.from->xlc_name, p.to->xlc_name);
    ASSERT_TRUE(conv);
    std::mt19937 rng(1234);
    for (int round = 0; round < 120 && !HasFailure(); ++round) {
        const std::string text = random_text(rng, *p.from, round == 0 ? 1200 : 1 + round % 23);
        long dropped = 0;
        const std::string expected = reference(text, *p.from, *p.to, &dropped);
        const long full = static_cast<long>(expected.size() / p.to->unit);
        for (long room = p.least_room; room <= full + 2 && !HasFailure(); room += round == 0 ? 97 : 1)
            expect_whole(conv.get(), text, p, room, expected, dropped, "text " + std::to_string(round));
        // One call with all the room it needs.
        if (full > 0) {
            ASSERT_EQ(convert_whole(conv.get(), text, *p.from, *p.to, static_cast<int>(full)).calls, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, EveryRoom,
                         ::testing::Values(Pair{&multibyte, &wide, 2}, Pair{&wide, &multibyte, 2},
                                           Pair{&utf8, &multibyte, 2}, Pair{&multibyte, &utf8, 4},
                                           Pair{&utf8, &wide, 2}, Pair{&wide, &utf8, 4},
                                           Pair{&multibyte, &latin1, 1}, Pair{&wide, &latin1, 1},
                                           Pair{&latin1, &multibyte, 2}, Pair{&latin1, &wide, 1},
                                           Pair{&utf8, &latin1, 1}),
                         pair_name);

// Long text of CJK and ASCII runs with what troubles a conversion only now
// and then: the bulk paths take long stretches of it, so their ends (the end
// of a stretch, of a block of decoded UTF-8, of the room) fall on composed
// pairs, U+00CA before another character, characters without bytes or
// without a Big5-HKSCS form, and pairs with a trail byte below 0x80 in
// front of a run of ASCII.
std::wstring sparse_wide(std::mt19937& rng, int length) {
    static const wchar_t cjk[] = {0x4E00, 0x4E11, 0x7881, 0x43F0, 0x20021, 0x31C0, 0x2460, 0x4E2D, 0x6587};
    static const wchar_t ascii[] = {L'a', L'Z', L' ', L'\n', L'0'};
    static const std::wstring troubles[] = {
        {cap_e_circumflex, macron}, {e_circumflex, caron}, {cap_e_circumflex}, {e_circumflex, L'a'},
        {cap_e_circumflex, 0x4E00}, {0xE0001}, {0x1F600}, {0x20AC}, {L'\0'}, {0x80}, {macron}};
    std::uniform_int_distribution<int> die(0, 999);
    std::wstring s;
    while (static_cast<int>(s.size()) < length) {
        const int run = 1 + die(rng) % 40;
        const bool is_cjk = die(rng) % 2 == 0;
        for (int k = 0; k < run; ++k)
            s.push_back(is_cjk ? cjk[die(rng) % std::size(cjk)] : ascii[die(rng) % std::size(ascii)]);
        if (die(rng) < 120) s += troubles[die(rng) % std::size(troubles)];
    }
    return s;
}

std::string sparse_text(std::mt19937& rng, const Kind& kind, int length) {
    const std::wstring w = sparse_wide(rng, length);
    if (&kind == &wide) return bytes_of(w);
    if (&kind == &utf8) return utf8_of(w);
    std::string mb = t::iconv_dropping(utf8_of(w), "UTF-8", "BIG5-HKSCS");
    // Bytes that begin no character, one of them a lead byte in front of a
    // run of ASCII (which takes its first byte as the trail).
    mb.insert(mb.size() / 3, "\xFF");
    mb.insert(2 * mb.size() / 3, "\xA4" + std::string(20, 'x'));
    return mb;
}

class SparseTroubles : public ::testing::TestWithParam<Pair> {};

TEST_P(SparseTroubles, EqualsIconvOfTheWholeText) {
    const Pair& p = GetParam();
    t::Converter conv(t::big5hk_lcd(), p.from->xlc_name, p.to->xlc_name);
    ASSERT_TRUE(conv);
    std::mt19937 rng(77);
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        const std::string text = sparse_text(rng, *p.from, 2600);
        long dropped = 0;
        const std::string expected = reference(text, *p.from, *p.to, &dropped);
        const long full = static_cast<long>(expected.size() / p.to->unit);
        // Every room near the widest character and near the whole output,
        // every seventh between.
        for (long room = p.least_room; room <= full + 2 && !HasFailure();
             room += room < 80 || room > full - 80 ? 1 : 7)
            expect_whole(conv.get(), text, p, room, expected, dropped, "text " + std::to_string(round));
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SparseTroubles,
                         ::testing::Values(Pair{&multibyte, &wide, 2}, Pair{&wide, &multibyte, 2},
                                           Pair{&utf8, &multibyte, 2}, Pair{&multibyte, &utf8, 4},
                                           Pair{&utf8, &wide, 2}, Pair{&wide, &utf8, 4},
                                           Pair{&multibyte, &latin1, 1}),
                         pair_name);

// One call with room for everything.
std::string convert_once(const Kind& from, const Kind& to, const std::string& text, long* skipped) {
    t::Converter conv(t::big5hk_lcd(), from.xlc_name, to.xlc_name);
    const Whole w = convert_whole(conv.get(), text, from, to, static_cast<int>(4 * text.size() + 16));
    EXPECT_EQ(w.calls, 1);
    *skipped = w.skipped;
    return w.out;
}

// Every character of the C library's Big5-HKSCS, and every code point from
// U+0080 to U+2FFFF (the locale's characters end at U+2A6xx), go through
// UTF-8, multibyte and wide text as iconv takes them.
TEST(EveryCharacter, EqualsIconv) {
    std::string pairs;
    long characters = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t w[2];
            std::mbstate_t st{};
            const char* src = pair;
            if (::mbsnrtowcs(w, &src, 2, 2, &st) == static_cast<std::size_t>(-1) || src != pair + 2) continue;
            pairs.append(pair, 2);
            ++characters;
        }
    EXPECT_EQ(characters, 18463);
    long skipped = 0;
    const std::string pairs_utf8 = t::iconv_dropping(pairs, "BIG5-HKSCS", "UTF-8");
    EXPECT_EQ(first_difference(convert_once(multibyte, utf8, pairs, &skipped), pairs_utf8), "");
    EXPECT_EQ(skipped, 0);
    // Some characters have two pairs (A2 7E and F9 F9 ...): back they take
    // the one iconv gives.
    const std::string pairs_back = t::iconv_dropping(pairs_utf8, "UTF-8", "BIG5-HKSCS");
    EXPECT_EQ(first_difference(convert_once(utf8, multibyte, pairs_utf8, &skipped), pairs_back), "");
    EXPECT_EQ(skipped, 0);
    const std::string pairs_wide = bytes_of(wide_of_utf8(pairs_utf8));
    EXPECT_EQ(first_difference(convert_once(multibyte, wide, pairs, &skipped), pairs_wide), "");
    EXPECT_EQ(first_difference(convert_once(wide, multibyte, pairs_wide, &skipped), pairs_back), "");
    EXPECT_EQ(first_difference(convert_once(utf8, wide, pairs_utf8, &skipped), pairs_wide), "");
    EXPECT_EQ(first_difference(convert_once(wide, utf8, pairs_wide, &skipped), pairs_utf8), "");

    // ASCII as well, in runs long enough to be copied without the C library.
    std::wstring ascii;
    for (int round = 0; round < 3; ++round)
        for (wchar_t c = 1; c < 0x80; ++c) ascii.push_back(c);
    EXPECT_EQ(first_difference(convert_once(wide, multibyte, bytes_of(ascii), &skipped),
                               t::iconv_dropping(utf8_of(ascii), "UTF-8", "BIG5-HKSCS")),
              "");
    EXPECT_EQ(first_difference(convert_once(wide, utf8, bytes_of(ascii), &skipped), utf8_of(ascii)), "");

    std::wstring code_points;
    for (wchar_t c = 0x80; c <= 0x2FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) code_points.push_back(c);
    const std::string all_utf8 = utf8_of(code_points);
    long lacking = 0;
    const std::string all_mb = t::iconv_dropping(all_utf8, "UTF-8", "BIG5-HKSCS", &lacking);
    const std::string kept_utf8 = t::iconv_dropping(all_mb, "BIG5-HKSCS", "UTF-8");
    EXPECT_EQ(first_difference(convert_once(utf8, multibyte, all_utf8, &skipped), all_mb), "");
    EXPECT_EQ(skipped, lacking);
    EXPECT_EQ(first_difference(convert_once(utf8, wide, all_utf8, &skipped), bytes_of(wide_of_utf8(kept_utf8))), "");
    EXPECT_EQ(skipped, lacking);
    EXPECT_EQ(first_difference(convert_once(wide, multibyte, bytes_of(code_points), &skipped), all_mb), "");
    EXPECT_EQ(skipped, lacking);
    EXPECT_EQ(first_difference(convert_once(wide, utf8, bytes_of(code_points), &skipped), kept_utf8), "");
    std::printf("%ld code points from U+0080 to U+2FFFF, %ld without a Big5-HKSCS form\n",
                static_cast<long>(code_points.size()), lacking);
}

// UTF-8 in Compound Text is the module's form, byte for byte what the
// multibyte text of the same characters gives, for every room.
TEST(Utf8ToCompoundText, IsTheModulesFormOfTheSameCharacters) {
    t::Converter from_utf8(t::big5hk_lcd(), XlcNUtf8String, XlcNCompoundText);
    t::Converter from_mb(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    const Kind ct{XlcNCompoundText, 1, ""};
    std::mt19937 rng(99);
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        const std::string text = random_text(rng, utf8, round == 0 ? 700 : 1 + round % 17);
        long dropped = 0;
        const std::string mb = reference(text, utf8, multibyte, &dropped);
        // Rooms that hold a designation and a pair, and one byte more (the
        // encoders keep one free for libX11's terminator).
        for (int room : {20, 23, 40, 100000}) {
            const Whole a = convert_whole(from_utf8.get(), text, utf8, ct, room);
            const Whole b = convert_whole(from_mb.get(), mb, multibyte, ct, room);
            ASSERT_EQ(t::to_hex(a.out), t::to_hex(b.out)) << "text " << round << " room " << room;
            // Both drop U+0080 (the byte 80), which no code set holds.
            ASSERT_EQ(a.skipped, dropped + b.skipped) << "text " << round << " room " << room;
        }
    }
    // Long stretches that the encoder takes in bulk, with their ends at
    // every room near the whole output.
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        const std::string text = sparse_text(rng, utf8, 2600);
        long dropped = 0;
        const std::string mb = reference(text, utf8, multibyte, &dropped);
        const long full = static_cast<long>(convert_whole(from_mb.get(), mb, multibyte, ct, 1 << 20).out.size());
        for (long room = 20; room <= full + 2 && !HasFailure(); room += room < full - 200 ? 61 : 1) {
            const Whole a = convert_whole(from_utf8.get(), text, utf8, ct, static_cast<int>(room));
            const Whole b = convert_whole(from_mb.get(), mb, multibyte, ct, static_cast<int>(room));
            ASSERT_EQ(t::to_hex(a.out), t::to_hex(b.out)) << "sparse text " << round << " room " << room;
            ASSERT_EQ(a.skipped, dropped + b.skipped) << "sparse text " << round << " room " << room;
        }
    }
}

}  // namespace

namespace {

// A byte that begins no character right behind a composed pair, the pair's
// wide characters on either side of the 64th of a piece: both are among
// those the C library wrote before it stopped, for every room.
TEST(ComposedPairs, BeforeAByteThatBeginsNoCharacter) {
    std::string tail = "\x88\xA5\x81\x40\n\x88\xA7\x88\x62";
    const std::string text = t::from_hex_pairs("88a588a588a588a588a588a588a588a588a588a53e88a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a58864886288628862886288a581400a88a7886288a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a588a5");
    for (const Kind* to : {&wide, &utf8, &latin1}) {
        t::Converter conv(t::big5hk_lcd(), multibyte.xlc_name, to->xlc_name);
        for (const std::string& s : {tail, text}) {
            long dropped = 0;
            const std::string expected = reference(s, multibyte, *to, &dropped);
            const long full = static_cast<long>(expected.size() / to->unit);
            for (long room = 4; room <= full + 2; ++room) {
                const Whole w = convert_whole(conv.get(), s, multibyte, *to, static_cast<int>(room));
                ASSERT_EQ(first_difference(w.out, expected), "") << to->xlc_name << " room " << room;
                ASSERT_EQ(w.skipped, dropped) << to->xlc_name << " room " << room;
            }
        }
    }
}

}  // namespace

namespace {

// UTF-8 goes to the C library in stretches that end in front of U+00CA,
// U+00EA and tag characters; what follows them decides their bytes, also
// across tag characters and bytes that begin no character, and a stretch
// may end anywhere in the input: the same as iconv of the whole text, for
// every room, to multibyte text and Compound Text.
TEST(Utf8Stretches, EndWhereACharacterWaitsForTheNext) {
    const std::string cap = "\xC3\x8A", small = "\xC3\xAA", mac = "\xCC\x84", car = "\xCC\x8C",
                      tag = "\xF3\xA0\x80\x81", han = "\xE4\xB8\x80";
    const std::string texts[] = {
        cap + mac, "a" + small + car + "b", cap + "\xFF" + mac, cap + tag + mac, cap + tag + "\xFF" + tag + car,
        cap + cap + mac, small + small + small, cap, "ab" + cap, cap + "\x80" + mac, cap + han + mac,
        tag + tag + "x", han + "\xC3\x8A\xCC\x84" + han,
    };
    // Texts that end in the first byte of a character: nothing may follow
    // it here, as iconv drops the bytes a broken character's first byte
    // promises (the converters drop the bytes that begin no character).
    const std::string broken_ends[] = {"\xC3", small + "\xF3", cap + "\xCC", cap + tag + "\xE4"};
    const Pair p{&utf8, &multibyte, 2};
    t::Converter conv(t::big5hk_lcd(), utf8.xlc_name, multibyte.xlc_name);
    t::Converter to_ct(t::big5hk_lcd(), XlcNUtf8String, XlcNCompoundText);
    t::Converter mb_to_ct(t::big5hk_lcd(), XlcNMultiByte, XlcNCompoundText);
    const Kind ct{XlcNCompoundText, 1, ""};
    std::vector<std::string> all;
    for (const std::string& body : texts)
        for (const std::string& text : {body, han + body + "z", std::string(40, 'a') + body + han}) all.push_back(text);
    for (const std::string& end : broken_ends)
        for (const std::string& text : {end, han + end, std::string(40, 'a') + end}) all.push_back(text);
    for (const std::string& text : all) {
        long dropped = 0;
        const std::string expected = reference(text, utf8, multibyte, &dropped);
        const long full = static_cast<long>(expected.size());
        for (long room = 2; room <= full + 2 && !HasFailure(); ++room)
            expect_whole(conv.get(), text, p, room, expected, dropped, "stretch");
        for (int room = 20; room <= 80 && !HasFailure(); ++room) {
            const Whole a = convert_whole(to_ct.get(), text, utf8, ct, room);
            const Whole b = convert_whole(mb_to_ct.get(), expected, multibyte, ct, room);
            ASSERT_EQ(t::to_hex(a.out), t::to_hex(b.out)) << t::to_hex(text) << " room " << room;
            ASSERT_EQ(a.skipped, dropped + b.skipped) << t::to_hex(text) << " room " << room;
        }
    }
}

}  // namespace

namespace {

// A call without room (none, or less than none) converts nothing and
// changes nothing (and fails, but for Compound Text, whose encoders end such
// a call with 0); the room never reaches the C library as a size.
TEST(NoRoom, ConvertsNothing) {
    const Kind ct{XlcNCompoundText, 1, ""};
    const std::string text = "ab\xE4\xB8\x80\xC3\x8A\xCC\x84" + std::string(40, 'x');
    const std::pair<const Kind*, const Kind*> pairs[] = {
        {&utf8, &multibyte}, {&utf8, &wide}, {&utf8, &latin1}, {&utf8, &ct}, {&wide, &multibyte}, {&wide, &utf8}};
    for (const auto& [from, to] : pairs) {
        t::Converter conv(t::big5hk_lcd(), from->xlc_name, to->xlc_name);
        const std::string input = from == &wide ? bytes_of(wide_of_utf8(text)) : text;
        const int count = static_cast<int>(input.size() / from->unit);
        for (int room : {-100000, -7, -1, 0}) {
            const t::GuardedCall g = t::guarded_call(conv.get(), input.data(), from->unit, count, count, to->unit, room);
            const std::string what = std::string(from->xlc_name) + " to " + to->xlc_name + " room " + std::to_string(room);
            EXPECT_EQ(g.consumed, 0) << what;
            EXPECT_EQ(g.produced, 0) << what;
            EXPECT_EQ(g.to_left, room) << what;
            if (to != &ct) {
                EXPECT_EQ(g.ret, -1) << what;
            }
        }
    }
}

}  // namespace
