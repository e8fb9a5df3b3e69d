// Compound Text of other producers cut at its segment boundaries.  Every
// segment here opens with its own designation or segment head and holds
// characters of the half it names only, so it needs nothing of the text in
// front of it: the decoders, which keep no state between calls, must give
// for a whole text what its segments give each in a call of its own, one
// after the other.  And every call of a decoder either consumes some of its
// input or fails with the cursors and counts as they were, whatever the
// room; it fails only without room for its first character.
#include <algorithm>
#include <random>

#include "ctext.h"

namespace {

using namespace lcbig5hk_test;

struct Segment {
    const char* what;
    std::string bytes;
    std::string utf8;  // the text it stands for
};

// Most are libX11's own output in other locales (C.UTF-8 through
// "utf8String", zh_TW.BIG5, zh_CN.GBK, ru_RU.KOI8-R, ja_JP.EUC-JP and
// zh_HK.BIG5-HKSCS through "multiByte"), one segment each.
const std::vector<Segment>& segments() {
    static const std::vector<Segment> table = {
        {"ASCII", ct_ascii + "Hong Kong ", "Hong Kong "},
        {"ISO 8859-1 into GR", hex("1b2d41 fcdf"), "üß"},
        {"ISO 8859-7 into GR", hex("1b2d46 c5ebebe7ede9eadc"), "Ελληνικά"},
        {"ISO 8859-5 into GR", hex("1b2d4c c0e3e1e1dad8d9"), "Русский"},
        {"JIS X 0208 into GL", hex("1b242842 467c4b5c"), "日本"},
        {"JIS X 0208 into GR", hex("1b242942 c6fccbdc"), "日本"},
        {"JIS X 0201 Katakana into GR", hex("1b2949 c3bdc4"), "ﾃｽﾄ"},
        {"GB 2312 into GL", hex("1b242841 56504e44"), "中文"},
        {"KS C 5601 into GL", hex("1b242843 475131393e6e"), "한국어"},
        {"big5-0 segment", hex("1b252f32808b626967352d3002 adbbb4e4"), "香港"},
        {"big5hkscs-0 segment", hex("1b252f32809062696735686b7363732d3002 8862 88a7"), "Ê̄ê"},
        {"gbk-0 segment", hex("1b252f32808a67626b2d3002 d6d0cec4"), "中文"},
        {"koi8-r segment", hex("1b252f31808d6b6f69382d7202 f0d2c9d7c5d4"), "Привет"},
        {"UTF-8 segment", hex("1b2547 d7a2d791d7a8d799d7aa 1b2540"), "עברית"},
        {"UTF-8 segment beyond the BMP", hex("1b2547 f09f9880 1b2540"), "😀"},
        {"the module's BIG5-1 run", ct_big5 + hex("adbbb4e4"), "香港"},
        {"the module's HKSCS-1 run", ct_hkscs + hex("9df5 9df8"), "嗰啲"},
        // CSI ] right behind one of the module's runs would be a pair (9B 5D).
        {"direction controls", hex("9b315d 9b5d"), ""},
    };
    return table;
}

enum class Decoder { multibyte, wide, utf8 };
constexpr Decoder decoders[] = {Decoder::multibyte, Decoder::wide, Decoder::utf8};

const char* target_of(Decoder d) {
    return d == Decoder::multibyte ? XlcNMultiByte : d == Decoder::wide ? XlcNWideChar : XlcNUtf8String;
}
std::size_t unit_of(Decoder d) { return d == Decoder::wide ? sizeof(wchar_t) : 1; }
// Room for anything n bytes of these segments make.
int ample(Decoder d, std::size_t n) { return static_cast<int>(d == Decoder::wide ? n : 3 * n) + 16; }
// The most room one of their characters takes: a pair (two wide characters
// when it composes), four bytes of UTF-8.
int widest(Decoder d) { return d == Decoder::utf8 ? 4 : 2; }

GuardedCall decode(XlcConv conv, Decoder d, const std::string& text, int room, bool null_output = false,
                   int from_left = -1) {
    return guarded_call(conv, text.data(), 1, text.size(), from_left < 0 ? static_cast<int>(text.size()) : from_left,
                        unit_of(d), room, null_output);
}

class CtextSegments : public ::testing::Test {
protected:
    Converter multibyte{big5hk_lcd(), XlcNCompoundText, XlcNMultiByte};
    Converter wide{big5hk_lcd(), XlcNCompoundText, XlcNWideChar};
    Converter utf8{big5hk_lcd(), XlcNCompoundText, XlcNUtf8String};

    XlcConv conv(Decoder d) const {
        return d == Decoder::multibyte ? multibyte.get() : d == Decoder::wide ? wide.get() : utf8.get();
    }

    // The whole text against its segments one call each: the output and
    // the bytes dropped.
    void expect_whole_as_segments(const std::vector<const Segment*>& parts) {
        std::string whole, names;
        for (const Segment* s : parts) {
            whole += s->bytes;
            names += std::string(names.empty() ? "" : " + ") + s->what;
        }
        for (Decoder d : decoders) {
            SCOPED_TRACE(std::string(target_of(d)) + ": " + names);
            const GuardedCall all = decode(conv(d), d, whole, ample(d, whole.size()));
            ASSERT_GE(all.ret, 0);
            ASSERT_EQ(all.from_left, 0);
            std::string by_segments;
            int dropped = 0;
            for (const Segment* s : parts) {
                const GuardedCall one = decode(conv(d), d, s->bytes, ample(d, s->bytes.size()));
                ASSERT_GE(one.ret, 0) << s->what;
                ASSERT_EQ(one.from_left, 0) << s->what;
                by_segments += one.output;
                dropped += one.ret;
            }
            EXPECT_EQ(to_hex(all.output), to_hex(by_segments)) << to_hex(whole);
            EXPECT_EQ(all.ret, dropped) << to_hex(whole);
        }
    }
};

TEST_F(CtextSegments, EachSegmentAloneDecodesToItsText) {
    for (const Segment& s : segments()) {
        const GuardedCall g = decode(utf8.get(), Decoder::utf8, s.bytes, ample(Decoder::utf8, s.bytes.size()));
        EXPECT_EQ(g.ret, 0) << s.what;
        EXPECT_EQ(g.from_left, 0) << s.what;
        EXPECT_EQ(g.output, s.utf8) << s.what << ": " << to_hex(g.output);
    }
}

TEST_F(CtextSegments, WholeTextDecodesAsItsSegmentsOneByOne) {
    const auto& table = segments();
    // Every segment behind every other, then longer mixes.
    for (const Segment& first : table)
        for (const Segment& second : table) expect_whole_as_segments({&first, &second});
    std::mt19937 random(20261223);
    std::uniform_int_distribution<std::size_t> pick(0, table.size() - 1), count(3, 12);
    for (int round = 0; round < 60; ++round) {
        std::vector<const Segment*> parts(count(random));
        for (const Segment*& p : parts) p = &table[pick(random)];
        expect_whole_as_segments(parts);
    }
}

TEST_F(CtextSegments, EveryCallConsumesOrFailsChangingNothing) {
    std::vector<std::string> texts;
    std::string all;
    for (const Segment& s : segments()) {
        texts.push_back(s.bytes);
        all += s.bytes;
    }
    texts.push_back(all);
    for (Decoder d : decoders) {
        SCOPED_TRACE(target_of(d));
        for (const std::string& text : texts) {
            const int n = static_cast<int>(text.size());
            const std::string full = decode(conv(d), d, text, ample(d, text.size())).output;
            for (int room : {0, 5, -1}) EXPECT_EQ(decode(conv(d), d, text, room, false, 0).ret, 0) << "a count of 0";
            const int most = static_cast<int>(full.size() / unit_of(d)) + 1;
            for (int room = -1; room <= most; ++room) {
                const GuardedCall g = decode(conv(d), d, text, room);
                const std::string where = "room " + std::to_string(room) + " for " + to_hex(text);
                if (g.ret == -1) {
                    EXPECT_TRUE(g.consumed == 0 && g.produced == 0 && g.from_left == n && g.to_left == room) << where;
                    EXPECT_LT(room, widest(d)) << where;
                } else {
                    EXPECT_GT(g.consumed, 0) << where;
                    EXPECT_EQ(g.from_left, n - g.consumed) << where;
                    EXPECT_EQ(full.compare(0, g.output.size(), g.output), 0) << where << ": " << to_hex(g.output);
                }
                if (d == Decoder::wide) continue;
                // The count-only pass (null output) of the byte decoders.
                const GuardedCall c = decode(conv(d), d, text, room, true);
                EXPECT_TRUE(c.to_null) << where;
                EXPECT_EQ(c.ret, g.ret) << where;
                EXPECT_EQ(c.from_left, g.from_left) << where;
                EXPECT_EQ(c.to_left, g.to_left) << where;
            }
        }
    }
}

}  // namespace
