// The vector spans against their plain loops, and the converters that use
// them through libX11 against straightforward per-character references, on
// random text at every input count and every room.  Inputs end at a guard
// page, so a vector load past the count faults.
#include <algorithm>
#include <array>
#include <cwchar>
#include <random>

#include <iconv.h>

#include "ctext.h"
#include "host.h"
#include "wide.h"
#include "../../lib/locale/zh_HK.BIG5HK/lcbig5hk/big5hk.h"
#include "../../lib/locale/zh_HK.BIG5HK/lcbig5hk/sinks.h"

namespace t = lcbig5hk_test;

namespace {

const unsigned char* bytes_of(const t::GuardedBuffer& b) { return b.as<const unsigned char>(); }

// Every pair value in each of the eight lanes of a vector load, next to pairs
// of each class: the vector classification agrees with the tables.
TEST(FastSpans, EveryPairInEveryLane) {
    const unsigned char fillers[][2] = {{0xA4, 0x40}, {0x88, 0x40}, {0x41, 0x41}};
    t::GuardedBuffer buf(32);
    auto* p = buf.as<unsigned char>();
    for (int lead = 0; lead < 256; ++lead)
        for (int trail = 0; trail < 256; ++trail)
            for (const auto& f : fillers) {
                const int lane = (lead * 7 + trail) % 8;  // a different lane for neighbouring values
                for (int i = 0; i < 16; ++i) p[2 * i] = f[0], p[2 * i + 1] = f[1];
                p[2 * lane] = static_cast<unsigned char>(lead);
                p[2 * lane + 1] = static_cast<unsigned char>(trail);
                for (char_class k : {class_big5, class_hkscs})
                    ASSERT_EQ(pair_span(p, 32, k), pair_span_plain(p, 32, k)) << lead << " " << trail;
                ASSERT_EQ(double_byte_span(p, 32), double_byte_span_plain(p, 32)) << lead << " " << trail;
                ASSERT_EQ(ascii_span(p, 32), ascii_span_plain(p, 32)) << lead;
                ASSERT_EQ(text_span(p, 32), text_span_plain(p, 32)) << lead << " " << trail;
            }
}

// Random text made of runs of one kind, long enough to cover several vector
// loads, with the odd break in between.
// Every pair of class k (Big5 or HKSCS), built once.
const std::vector<std::string>& pairs_of(char_class k) {
    static const auto tables = [] {
        std::array<std::vector<std::string>, 3> t;
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char_class c = classify_pair(lead, trail);
                if (c == class_big5 || c == class_hkscs)
                    t[c].push_back({static_cast<char>(lead), static_cast<char>(trail)});
            }
        return t;
    }();
    return tables[k];
}

std::string random_text(std::mt19937& rng, std::size_t size) {
    const std::vector<std::string>& big5 = pairs_of(class_big5);
    const std::vector<std::string>& hkscs = pairs_of(class_hkscs);
    std::string s;
    while (s.size() < size) {
        const int run = 1 + static_cast<int>(rng() % 40);
        const int kind = static_cast<int>(rng() % 5);
        for (int i = 0; i < run; ++i) {
            if (kind == 0) s.push_back(static_cast<char>(0x20 + rng() % 0x60));  // text and ASCII
            else if (kind == 1) s += big5[rng() % big5.size()];
            else if (kind == 2) s += hkscs[rng() % hkscs.size()];
            else if (kind == 3) s.push_back(static_cast<char>(rng() % 0x80));  // ASCII with controls
            else s.push_back(static_cast<char>(rng()));                       // anything
        }
    }
    s.resize(size);
    return s;
}

// Every length, at every start: the input always ends at the guard page.
TEST(FastSpans, MatchThePlainLoopsAtEveryLength) {
    std::mt19937 rng(20240605);
    for (int round = 0; round < 40; ++round) {
        const std::string text = random_text(rng, 300);
        t::GuardedBuffer buf(text.data(), text.size());
        for (long n = 0; n <= static_cast<long>(text.size()); ++n) {
            const unsigned char* p = bytes_of(buf) + text.size() - n;
            for (char_class k : {class_big5, class_hkscs})
                ASSERT_EQ(pair_span(p, n, k), pair_span_plain(p, n, k)) << n;
            ASSERT_EQ(double_byte_span(p, n), double_byte_span_plain(p, n)) << n;
            ASSERT_EQ(ascii_span(p, n), ascii_span_plain(p, n)) << n;
            ASSERT_EQ(text_span(p, n), text_span_plain(p, n)) << n;
        }
    }
}

// The short-piece copy at every length up to past its memcpy threshold:
// source and destination end at guard pages, and the bytes in front of the
// destination stay as they were.
TEST(FastSpans, CopyBytesStaysInsideBothBuffers) {
    std::mt19937 rng(7);
    for (long n = 0; n <= 200; ++n) {
        std::string text(n, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        t::GuardedBuffer src(text.data(), text.size());
        t::GuardedBuffer dst(16 + n);
        std::memset(dst.data(), 0x5A, 16 + n);
        copy_bytes(dst.as<unsigned char>() + 16, bytes_of(src), n);
        EXPECT_EQ(std::string(dst.data(), 16), std::string(16, 0x5A)) << n;
        EXPECT_EQ(std::string(dst.data() + 16, n), text) << n;
    }
}

// ---------------------------------------------------------------------------
// Per-character references of the converters.

struct Outcome {
    int ret;
    long consumed;
    std::string out;
    long room_used;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "ret " << o.ret << ", consumed " << o.consumed << ", room used " << o.room_used << ", out "
              << t::to_hex(o.out);
}

Outcome of(const t::CallResult& r) { return {r.ret, r.consumed, r.bytes, r.room_used}; }

bool is_big5(const unsigned char* p) {
    const int lead = p[0], trail = p[1];
    const bool low = trail >= 0x40 && trail <= 0x7E, high = trail >= 0xA1 && trail <= 0xFE;
    if ((lead >= 0xA1 && lead <= 0xC5) || (lead >= 0xC9 && lead <= 0xF8)) return low || high;
    if (lead == 0xC6) return low;
    if (lead == 0xF9) return low || (trail >= 0xA1 && trail <= 0xD5);
    return false;
}

bool is_big5hk(const unsigned char* p) {
    return p[0] >= 0x81 && p[0] <= 0xFE && ((p[1] >= 0x40 && p[1] <= 0x7F) || (p[1] >= 0xA1 && p[1] <= 0xFE));
}

char_class classify_plain(const unsigned char* p, long left) {
    if (p[0] < 0x80) return class_ascii;
    if (left < 2) return class_unconvertible;
    if (is_big5(p)) return class_big5;
    return is_big5hk(p) ? class_hkscs : class_unconvertible;
}

const std::string designations[3] = {t::ct_ascii, t::ct_big5, t::ct_hkscs};  // by class

// Row of the designation at p, 3 for none; nothing past the input compared.
int designation_at(const std::string& s, long pos, long left) {
    for (int row = 0; row < 3; ++row) {
        const std::string& d = designations[row];
        if (left - pos >= static_cast<long>(d.size()) && s.compare(pos, d.size(), d) == 0) return row;
    }
    return 3;
}

// "multiByte" to "charSet": one run, character by character (char_size 1, 2, 2).
Outcome mbstocs_reference(const std::string& s, long left, long room) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    Outcome o{0, 0, "", 0};
    int run = -1;
    long i = 0;
    while (i < left) {
        const char_class k = classify_plain(in + i, left - i);
        if (k == class_unconvertible) {
            ++o.ret, ++i;
            continue;
        }
        if (run < 0) run = k;
        if (run != k) break;
        const int n = class_bytes(k);
        if (room - o.room_used < n) {
            if (k != class_ascii && i == 0) return {-1, 0, "", 0};
            break;
        }
        o.out.append(s, i, n);
        o.room_used += n;
        i += n;
    }
    o.consumed = i;
    return o;
}

// "multiByte" to "compoundText": a designation before each run, one byte of
// the room always left free.
Outcome mbstocts_reference(const std::string& s, long left, long room) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    Outcome o{0, 0, "", 0};
    int current = -1;
    long i = 0;
    while (i < left) {
        const char_class k = classify_plain(in + i, left - i);
        if (k == class_unconvertible) {
            ++o.ret, ++i;
            continue;
        }
        const long n = class_bytes(k);
        const long d = current != k ? static_cast<long>(designations[k].size()) : 0;
        if (!(static_cast<long>(o.out.size()) + d + n < room)) break;
        if (current != k) o.out += designations[k], current = k;
        o.out.append(s, i, n);
        i += n;
    }
    o.consumed = i;
    o.room_used = static_cast<long>(o.out.size());
    return o;
}

// The Big5-HKSCS bytes of each Latin-1 byte A0-FF, by the C library (empty
// where the locale lacks the character): Compound Text's GR holds the right
// half of ISO 8859-1 until a designation says otherwise.
const std::string& latin1_in_locale(unsigned char byte) {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(256);
        iconv_t cd = iconv_open("BIG5-HKSCS", "ISO-8859-1");
        for (int b = 0xA0; b <= 0xFF; ++b) {
            char in = static_cast<char>(b), out[8];
            char *ip = &in, *op = out;
            std::size_t il = 1, ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) &&
                iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1))
                t[b].assign(out, op - out);
        }
        iconv_close(cd);
        return t;
    }();
    return table[byte];
}

// "compoundText" read character by character, for both references:
// keep(n, bytes) takes the character of n input bytes whose locale bytes are
// `bytes`, or returns false when it does not fit.  A stop for lack of room
// hands back everything after the last character kept: the result then
// counts that input as dropped.  A call that consumes nothing fails.
struct CtWalk {
    int ret;        // bytes dropped, plus the input handed back; -1 for a failed call
    long consumed;
};

template <typename Keep>
CtWalk walk_compound_text(const std::string& s, long left, Keep keep) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    long pos = 0, last_pos = 0;
    int dropped = 0, last_dropped = 0;
    bool in_run = false;
    auto take = [&](int n, const std::string& bytes) {
        if (!keep(n, bytes)) return false;
        pos += n;
        last_pos = pos, last_dropped = dropped;
        return true;
    };
    auto stop = [&]() -> CtWalk {
        if (last_pos == 0) return {-1, 0};
        return {last_dropped + static_cast<int>(left - last_pos), last_pos};
    };
    while (pos < left) {
        const unsigned char c = in[pos];
        if (in_run && left - pos >= 2 && is_big5hk(in + pos)) {
            if (!take(2, s.substr(pos, 2))) return stop();
            continue;
        }
        in_run = false;
        if (c == 0x1B) {
            const int row = designation_at(s, pos, left);
            if (row == 3) ++dropped, ++pos;
            else pos += static_cast<long>(designations[row].size()), in_run = row != 0;
        } else if (c == 0x9B && s.compare(pos + 1, 1, "]") == 0 && left - pos >= 2) {
            pos += 2;  // direction controls carry nothing
        } else if (c == 0x9B && left - pos >= 3 && (in[pos + 1] == '1' || in[pos + 1] == '2') && in[pos + 2] == ']') {
            pos += 3;
        } else if (c == 0x09 || c == 0x0A || (c >= 0x20 && c < 0x80)) {
            if (!take(1, s.substr(pos, 1))) return stop();
        } else if (c >= 0xA0 && !latin1_in_locale(c).empty()) {
            if (!take(1, latin1_in_locale(c))) return stop();
        } else {
            ++dropped, ++pos;
        }
    }
    return {dropped, pos};
}

// "compoundText" to "multiByte": room in bytes.
Outcome ctstombs_reference(const std::string& s, long left, long room) {
    std::string out;
    const CtWalk w = walk_compound_text(s, left, [&](int, const std::string& bytes) {
        if (room - static_cast<long>(out.size()) < static_cast<long>(bytes.size())) return false;
        out += bytes;
        return true;
    });
    if (w.ret == -1) return {-1, 0, "", 0};
    return {w.ret, w.consumed, out, static_cast<long>(out.size())};
}

// "charSet" to "multiByte": pairs and ASCII bytes copied, other bytes dropped.
Outcome cstombs_reference(const std::string& s, long left, long room) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    Outcome o{0, 0, "", 0};
    long i = 0;
    while (i < left) {
        const int n = in[i] < 0x80 ? 1 : (i + 1 < left && is_big5hk(in + i)) ? 2 : 0;
        if (n == 0) {
            ++o.ret, ++i;
            continue;
        }
        if (room - static_cast<long>(o.out.size()) < n) break;
        o.out.append(s, i, n);
        i += n;
    }
    if (i == 0) return {-1, 0, "", 0};
    o.consumed = i;
    o.room_used = static_cast<long>(o.out.size());
    return o;
}

// Compound Text as the encoder writes it, with some foreign bytes in it.
// Escape bytes other than the module's designations are followed by a
// byte that makes no standard sequence of them, so that the references
// need not parse those (other tests do).
std::string random_compound_text(std::mt19937& rng, std::size_t size) {
    std::string s;
    while (s.size() < size) {
        const int pick = static_cast<int>(rng() % 8);
        if (pick < 3) s += designations[pick];
        else if (pick == 3) s += "\x1bx";  // an escape that designates nothing
        else {
            std::string text = random_text(rng, 1 + rng() % 60);
            for (char& c : text)
                if (c == '\x1b') c = '\x1a';
            s += text;
        }
    }
    s.resize(size);
    return s;
}

struct DifferentialCase {
    const char* name;
    const char* from;
    const char* to;
    Outcome (*reference)(const std::string&, long, long);
    bool compound_text_input;
};

class Differential : public ::testing::TestWithParam<DifferentialCase> {};

// check(input, room) for every input count of `text` and every room up to
// two past `full`, what the whole text needs; stops at the first failure.
template <typename Check>
void every_count_and_room(const std::string& text, long full, Check check) {
    for (long left = 0; left <= static_cast<long>(text.size()); ++left)
        for (long room = 0; room <= full + 2; ++room) {
            check(text.substr(0, left), room);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

TEST_P(Differential, MatchesTheReferenceAtEveryCountAndRoom) {
    const DifferentialCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), c.from, c.to);
    ASSERT_TRUE(conv);
    std::mt19937 rng(7);
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) {
        const std::string text = c.compound_text_input ? random_compound_text(rng, 90) : random_text(rng, 90);
        const long full = c.reference(text, static_cast<long>(text.size()), 1L << 20).room_used;
        every_count_and_room(text, full, [&](const std::string& input, long room) {
            const int num_args = std::string(c.from) == XlcNCharSet ? 0 : 1;
            const t::CallResult r = t::convert_bytes(conv.get(), input, static_cast<int>(room), num_args);
            const Outcome expected = c.reference(input, static_cast<long>(input.size()), room);
            // Calls that fail leave the output cursor where it was.
            if (expected.ret == -1) {
                ASSERT_EQ(r.ret, -1) << t::to_hex(input) << " room " << room;
                return;
            }
            ASSERT_EQ(of(r), expected) << t::to_hex(input) << " room " << room;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Converters, Differential,
                         ::testing::Values(
                             DifferentialCase{"mbstocs", XlcNMultiByte, XlcNCharSet, mbstocs_reference, false},
                             DifferentialCase{"mbstocts", XlcNMultiByte, XlcNCompoundText, mbstocts_reference, false},
                             DifferentialCase{"ctstombs", XlcNCompoundText, XlcNMultiByte, ctstombs_reference, true},
                             DifferentialCase{"cstombs", XlcNCharSet, XlcNMultiByte, cstombs_reference, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pass that only counts (no output cursor) agrees with the writing pass.
TEST(Differential, CountOnlyDecodeMatchesTheWritingPass) {
    t::Converter conv(t::big5hk_lcd(), XlcNCompoundText, XlcNMultiByte);
    ASSERT_TRUE(conv);
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        const std::string text = random_compound_text(rng, 200);
        for (int room : {0, 1, 2, 17, 64, 1000}) {
            const Outcome expected = ctstombs_reference(text, static_cast<long>(text.size()), room);
            const t::CtCall c = t::ct_bytes_call(conv.get(), text, room, /*null_output=*/true);
            EXPECT_EQ(c.ret, expected.ret);
            EXPECT_EQ(c.consumed, expected.consumed);
            EXPECT_EQ(room - c.to_left, expected.room_used);
            EXPECT_TRUE(c.to_null);
        }
    }
}

// ---------------------------------------------------------------------------
// The two converters to "wideChar" against references that give the C
// library one character at a time.  Room is counted in wide characters: a
// composed pair costs two, a pair that the C library rejects nothing (it is
// dropped and counted with the unconvertible bytes), every other character
// one.

struct WideOutcome {
    int ret;
    long consumed;
    std::wstring out;
    bool operator==(const WideOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WideOutcome& o) {
    return os << "ret " << o.ret << ", consumed " << o.consumed << ", out " << t::to_hex(o.out.data(), o.out.size() * sizeof(wchar_t));
}

// The wide characters of one accepted character alone (its locale bytes);
// false when the C library rejects it.
bool wide_of_char(const std::string& bytes, std::wstring* out) {
    if (bytes.size() == 1) {
        out->push_back(static_cast<unsigned char>(bytes[0]));
        return true;
    }
    std::mbstate_t state{};
    wchar_t wide[2];
    const char* src = bytes.c_str();
    const std::size_t m = std::mbsrtowcs(wide, &src, 2, &state);
    if (m == static_cast<std::size_t>(-1)) return false;
    out->append(wide, m);
    return true;
}

// Takes one character into a wide output of `room` characters: a composed
// pair costs two, a pair the C library rejects nothing (it is dropped and
// counted as its two bytes).  False when it does not fit.
bool keep_wide(const std::string& bytes, long room, long* used, std::wstring* out, int* rejected) {
    std::wstring made;
    if (!wide_of_char(bytes, &made)) {
        *rejected += 2;
        return true;
    }
    if (room - *used < static_cast<long>(made.size())) return false;
    *used += static_cast<long>(made.size());
    *out += made;
    return true;
}

WideOutcome cstowcs_reference(const std::string& s, long left, long room) {
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    WideOutcome o{0, 0, L""};
    if (left == 0) return o;  // empty input: converted completely
    long i = 0, used = 0;
    int rejected = 0;
    while (i < left) {
        const int n = in[i] < 0x80 ? 1 : (i + 1 < left && is_big5hk(in + i)) ? 2 : 0;
        if (n == 0) {
            ++o.ret, ++i;
            continue;
        }
        if (!keep_wide(s.substr(i, n), room, &used, &o.out, &rejected)) break;
        i += n;
    }
    if (i == 0) return {-1, 0, L""};
    o.ret += rejected;
    o.consumed = i;
    return o;
}

WideOutcome ctstowcs_reference(const std::string& s, long left, long room) {
    long used = 0;
    int rejected = 0;
    std::wstring out;
    const CtWalk w = walk_compound_text(
        s, left, [&](int, const std::string& bytes) { return keep_wide(bytes, room, &used, &out, &rejected); });
    if (w.ret == -1) return {-1, 0, L""};
    return {w.ret + rejected, w.consumed, out};
}

// Random text with composed pairs and pairs the C library rejects among it.
std::string random_text_for_wide(std::mt19937& rng, std::size_t size, bool compound_text) {
    std::string s = compound_text ? random_compound_text(rng, size) : random_text(rng, size);
    const char* extras[] = {"\x88\x62", "\x88\xA5", "\x88\x7F", "\xA4\x7F", "\x41\x00"};
    for (int k = 0; k < 6; ++k) s.insert(rng() % (s.size() + 1), extras[rng() % 5], 2);
    return s;
}

struct WideDifferentialCase {
    const char* name;
    const char* from;
    WideOutcome (*reference)(const std::string&, long, long);
    bool compound_text_input;
};

class WideDifferential : public ::testing::TestWithParam<WideDifferentialCase> {};

TEST_P(WideDifferential, MatchesTheReferenceAtEveryCountAndRoom) {
    const WideDifferentialCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), c.from, XlcNWideChar);
    ASSERT_TRUE(conv);
    std::mt19937 rng(13);
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) {
        const std::string text = random_text_for_wide(rng, 90, c.compound_text_input);
        const long full = static_cast<long>(c.reference(text, static_cast<long>(text.size()), 1L << 20).out.size());
        every_count_and_room(text, full, [&](const std::string& input, long room) {
            const t::WideResult r = t::convert_to_wide(conv.get(), input, static_cast<int>(room));
            const WideOutcome expected = c.reference(input, static_cast<long>(input.size()), room);
            if (expected.ret == -1) {
                ASSERT_EQ(r.ret, -1) << t::to_hex(input) << " room " << room;
                return;
            }
            ASSERT_EQ((WideOutcome{r.ret, r.consumed, r.text}), expected) << t::to_hex(input) << " room " << room;
            ASSERT_EQ(r.to_left, room - r.produced);
        });
    }
}

// Long texts, whose stretches of pairs outgrow the decoder's buffer of
// pairs, at a few counts and rooms.
TEST_P(WideDifferential, LongTextsMatchTheReference) {
    const WideDifferentialCase& c = GetParam();
    t::Converter conv(t::big5hk_lcd(), c.from, XlcNWideChar);
    ASSERT_TRUE(conv);
    std::mt19937 rng(17);
    std::string long_run = c.compound_text_input ? designations[1] : "";
    for (int i = 0; i < 300; ++i) long_run += i % 50 == 7 ? "\x88\x62" : "\xA4\x40";
    std::vector<std::string> texts = {long_run, long_run + "ab" + long_run};
    for (int i = 0; i < 20; ++i) texts.push_back(random_text_for_wide(rng, 3000, c.compound_text_input));
    for (const std::string& text : texts) {
        const long size = static_cast<long>(text.size());
        const long full = static_cast<long>(c.reference(text, size, 1L << 20).out.size());
        for (long left : {size, size - 1, size / 2})
            for (long room : {0L, 1L, 7L, full / 3, full / 2, full, full + 1}) {
                const std::string input = text.substr(0, left);
                const t::WideResult r = t::convert_to_wide(conv.get(), input, static_cast<int>(room));
                const WideOutcome expected = c.reference(input, left, room);
                if (expected.ret == -1) {
                    ASSERT_EQ(r.ret, -1) << "room " << room;
                    continue;
                }
                ASSERT_EQ((WideOutcome{r.ret, r.consumed, r.text}), expected) << "left " << left << " room " << room;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Converters, WideDifferential,
    ::testing::Values(WideDifferentialCase{"cstowcs", XlcNCharSet, cstowcs_reference, false},
                      WideDifferentialCase{"ctstowcs", XlcNCompoundText, ctstowcs_reference, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The fast paths take ASCII as the C library's own mapping of 0x00 to 0x7F
// to themselves, both ways, with nothing held in the state.
TEST(WideDifferential, CLibraryMapsAsciiToItself) {
    for (int b = 0; b < 0x80; ++b) {
        const char byte = static_cast<char>(b);
        std::mbstate_t state{};
        wchar_t wc = L'x';
        ASSERT_EQ(std::mbrtowc(&wc, &byte, 1, &state), b == 0 ? 0u : 1u) << b;
        EXPECT_EQ(wc, static_cast<wchar_t>(b));
        char out[MB_LEN_MAX];
        state = std::mbstate_t{};
        ASSERT_EQ(std::wcrtomb(out, static_cast<wchar_t>(b), &state), 1u) << b;
        EXPECT_EQ(out[0], byte);
        EXPECT_TRUE(std::mbsinit(&state));
    }
}

// The blocks of the wide reader rest on this: from the initial state, every
// code point from 0x80 up other than U+00CA, U+00EA and the tag characters
// U+E0000 to U+E007F is rejected or written as one or two bytes, leaving the
// state initial; the tag characters write nothing, U+00CA and U+00EA wait.
TEST(WideDifferential, CLibraryWritesAtMostTwoBytesWithoutState) {
    long two = 0;
    for (std::uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
        std::mbstate_t state{};
        char out[MB_LEN_MAX];
        const std::size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), &state);
        if (c == 0xCA || c == 0xEA) {
            ASSERT_TRUE(n == 0 && !std::mbsinit(&state)) << std::hex << c;
            continue;
        }
        if (c >= 0xE0000 && c <= 0xE007F) {
            ASSERT_EQ(n, 0u) << std::hex << c;
            continue;
        }
        if (n == static_cast<std::size_t>(-1)) continue;
        ASSERT_TRUE(n == 1 || n == 2) << std::hex << c << " wrote " << n;
        ASSERT_TRUE(std::mbsinit(&state)) << std::hex << c;
        two += n == 2;
    }
    EXPECT_GT(two, 18000);  // the locale's double-byte characters were there
}

}  // namespace
