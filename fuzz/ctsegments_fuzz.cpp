// Compound Text made of self-contained segments, each opening with its own
// designation or segment head (a set into GL or GR with characters of that
// half only, an extended segment, a UTF-8 segment, one of the module's runs,
// ASCII, direction controls): for each of the three decoders, the whole text
// in one call gives what its segments give each in a call of its own, one
// after the other, and drops as many bytes.  The decoders keep no state
// between calls, so a segment that needs nothing of the text before it must
// decode alike on its own and behind any other.
//
// Then the whole text once more with a room chosen by the input: a call
// consumes something or fails only for lack of room, and gives a prefix of
// what ample room gives.
#include "fuzz_common.h"

using namespace fuzz;

namespace {

constexpr char esc = 0x1B;
constexpr char csi = static_cast<char>(0x9B);

// Final bytes of the sets libX11 writes (and a few it reads), by type; a
// final byte of none of them stands for a set no table names.
constexpr char finals_94[] = "BJI";
constexpr char finals_96[] = "ABCDFGHLMTVY_bf";
constexpr char finals_94x94[] = "ABCDGHIJKLM@01";

constexpr const char* segment_names[] = {
    "big5-0", "big5hkscs-0", "gbk-0", "koi8-r", "koi8-u", "iso8859-14", "iso8859-15", "armscii-8",
    "georgian-academy", "georgian-ps", "microsoft-cp1251", "microsoft-cp1255", "microsoft-cp1256", "tcvn-5712",
    "viscii1.1-1", "isiri-3342", "ibm-cp1133", "mulelao-1", "tscii-0", "iso10646-1", "koi8-c", "BIG5-0",
    "Big5HKSCS-0", "KOI8-R", "x-unknown",
};

template <std::size_t N>
char pick(const char (&finals)[N], unsigned selector) {
    const unsigned known = N - 1;
    return selector % 4 != 3 ? finals[selector / 4 % known] : static_cast<char>(0x30 + selector % 0x4F);
}

// Body bytes mapped into a range, so that each segment's text lies in the
// half its designation names.
std::string mapped(const std::string& body, unsigned first, unsigned count) {
    std::string out;
    for (char b : body) out.push_back(static_cast<char>(first + static_cast<unsigned char>(b) % count));
    return out;
}

std::string ascii_text(const std::string& body) {
    std::string out;
    for (char b : body) {
        const unsigned char c = static_cast<unsigned char>(b) & 0x7F;
        out.push_back(static_cast<char>(is_ct_text_byte(c) ? c : c + 0x20));
    }
    return out;
}

// Pairs that pass the module's pair test: lead 81-FE, trail 40-7F or A1-FE.
std::string module_pairs(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
        const unsigned t = static_cast<unsigned char>(body[i + 1]) % 158;
        out.push_back(static_cast<char>(0x81 + static_cast<unsigned char>(body[i]) % 0x7E));
        out.push_back(static_cast<char>(t < 64 ? 0x40 + t : 0xA1 + t - 64));
    }
    return out;
}

std::string extended_segment(unsigned selector, const std::string& text) {
    const std::string name = segment_names[selector / 5 % std::size(segment_names)];
    const char bytes_per_char = static_cast<char>('0' + selector % 5);
    const std::size_t length = name.size() + 1 + text.size();
    return std::string{esc, '%', '/', bytes_per_char, static_cast<char>(0x80 + length / 128),
                       static_cast<char>(0x80 + length % 128)} +
           name + '\x02' + text;
}

// One segment from a kind, a selector and body bytes.
std::string segment(unsigned kind, unsigned selector, const std::string& body) {
    switch (kind % 11) {
        case 0: return designation(0) + ascii_text(body);
        case 1: return std::string{esc, '(', pick(finals_94, selector)} + mapped(body, 0x21, 94);
        case 2: return std::string{esc, ')', pick(finals_94, selector)} + mapped(body, 0xA1, 94);
        case 3: return std::string{esc, '-', pick(finals_96, selector)} + mapped(body, 0xA0, 96);
        case 4: return std::string{esc, '$', '(', pick(finals_94x94, selector)} + mapped(body, 0x21, 94);
        case 5: return std::string{esc, '$', ')', pick(finals_94x94, selector)} + mapped(body, 0xA1, 94);
        case 6: return std::string{esc, '$', static_cast<char>('@' + selector % 3)} + mapped(body, 0x21, 94);
        case 7: return extended_segment(selector, body);
        case 8: {
            // Its text runs to the next escape byte, so it holds none; the
            // closing ESC % @ may be left out, the next segment opening with
            // an escape byte anyway.
            std::string text = body;
            for (char& b : text)
                if (b == esc) b = '?';
            // Another coding than UTF-8 now and then (not ESC % @, which
            // would end the segment before its text).
            char coding = selector % 8 == 7 ? static_cast<char>(0x30 + selector / 8 % 0x4F) : 'G';
            if (coding == '@') coding = 'H';
            return std::string{esc, '%', coding} + text + (selector & 8 ? "" : "\x1b%@");
        }
        case 9: return designation(1 + selector % 2) + module_pairs(body);
        default: {
            static const std::string controls[] = {"\x9b]", "\x9b" "1]", "\x9b" "2]", "\x1b%@"};
            return controls[selector % 4] + (selector & 4 ? std::string{csi, ']'} : "");
        }
    }
}

Call decode(XlcConv conv, decoder d, const std::string& text, int room) {
    const int n = static_cast<int>(text.size());
    if (d != decoder::wide) return call_bytes(conv, text, n, room);
    return call_wide_out(conv, text, n, room);
}

std::string output_of(const Call& c) {
    return c.out_unit == 1 ? c.bytes
                           : std::string(reinterpret_cast<const char*>(c.wide.data()), c.wide.size() * sizeof(wchar_t));
}

const char* name_of(decoder d) {
    return d == decoder::multibyte ? XlcNMultiByte : d == decoder::wide ? XlcNWideChar : XlcNUtf8String;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const unsigned room_mode = input.byte(), room_value = input.byte();
    std::vector<std::string> segments;
    std::string whole;
    bool open_end = false;  // the last segment's text runs on up to the next escape byte
    while (!input.done() && segments.size() < 64) {
        const unsigned kind = input.byte(), selector = input.byte(), length = input.byte();
        std::string s = segment(kind, selector, input.take(length % 64 == 63 ? 2 * length : length % 64));
        // CSI is a pair's lead byte in one of the module's runs and a byte of
        // UTF-8 text: behind those the controls need ESC % @ in front.
        if (open_end && s[0] == csi) s = "\x1b%@" + s;
        open_end = kind % 11 == 9 || (kind % 11 == 8 && (selector & 8));
        whole += s;
        segments.push_back(std::move(s));
    }
    const int n = static_cast<int>(whole.size());

    for (const decoder d : {decoder::multibyte, decoder::wide, decoder::utf8}) {
        XlcConv conv = converter(big5hk_lcd(), XlcNCompoundText, name_of(d));
        const Call all = decode(conv, d, whole, ample_room(d, n));
        check_decoder_call(all, d);
        FUZZ_CHECK(all.ret >= 0 && all.consumed == n, "%s: ample room: result %d, consumed %ld of %d", name_of(d),
                   all.ret, all.consumed, n);
        std::string by_segments;
        long dropped_by_segments = 0;
        for (const std::string& s : segments) {
            const Call one = decode(conv, d, s, ample_room(d, static_cast<int>(s.size())));
            check_decoder_call(one, d);
            FUZZ_CHECK(one.ret >= 0 && one.consumed == static_cast<long>(s.size()),
                       "%s: the segment %s alone: result %d, consumed %ld", name_of(d), hex(s).c_str(), one.ret,
                       one.consumed);
            by_segments += output_of(one);
            dropped_by_segments += one.ret;
        }
        FUZZ_CHECK(output_of(all) == by_segments, "%s: %s gave %s whole, %s by segments", name_of(d),
                   hex(whole).c_str(), hex(output_of(all)).c_str(), hex(by_segments).c_str());
        FUZZ_CHECK(all.ret == dropped_by_segments, "%s: %s dropped %d whole, %ld by segments", name_of(d),
                   hex(whole).c_str(), all.ret, dropped_by_segments);

        const int room = choose_room(room_mode, room_value, ample_room(d, n), static_cast<int>(all.produced));
        const Call some = decode(conv, d, whole, room);
        check_decoder_call(some, d);
        FUZZ_CHECK(output_of(all).compare(0, output_of(some).size(), output_of(some)) == 0,
                   "%s: %s with room %d gave %s, ample room %s", name_of(d), hex(whole).c_str(), room,
                   hex(output_of(some)).c_str(), hex(output_of(all)).c_str());
    }
    return 0;
}
