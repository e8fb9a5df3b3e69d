// Standard Compound Text: the charsets and the parser of control sequences.
#include "ct_standard.h"

#include <cstring>

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char csi = 0x9B;
constexpr unsigned char stx = 0x02;

// Designations name a set by its type and final byte.
enum class set_type : std::uint8_t { g94, g96, g94x94 };

struct designated_set {
    set_type type;
    unsigned char final_byte;
    ct_charset charset;
};

constexpr ct_charset set_of(const char* encoding, ct_char_rule rule, std::uint8_t high_bit, int id) {
    return {encoding, ct_charset_kind::iconv, rule, true, high_bit, 0, {0, 0}, id};
}
constexpr ct_charset set_behind(const char* encoding, ct_char_rule rule, std::uint8_t p0, std::uint8_t p1, int length,
                                int id) {
    return {encoding, ct_charset_kind::iconv, rule, true, 0x80, static_cast<std::uint8_t>(length), {p0, p1}, id};
}

constexpr auto one = ct_char_rule::one_byte;
constexpr auto two = ct_char_rule::two_bytes;

// The sets libX11 writes, and the older ones its tables know.  94-character
// sets may go into GL or GR alike; the bytes reach iconv in the same form.
const designated_set designated_sets[] = {
    {set_type::g94, 'B', set_of("ASCII", one, 0x00, 0)},
    {set_type::g94, 'J', set_of("ISO646-JP", one, 0x00, 1)},  // JIS X 0201 Roman
    {set_type::g94, 'I', set_behind("EUC-JP", one, 0x8E, 0, 1, 2)},  // JIS X 0201 Katakana
    {set_type::g96, 'A', set_of("ISO-8859-1", one, 0x80, 3)},
    {set_type::g96, 'B', set_of("ISO-8859-2", one, 0x80, 4)},
    {set_type::g96, 'C', set_of("ISO-8859-3", one, 0x80, 5)},
    {set_type::g96, 'D', set_of("ISO-8859-4", one, 0x80, 6)},
    {set_type::g96, 'F', set_of("ISO-8859-7", one, 0x80, 7)},
    {set_type::g96, 'G', set_of("ISO-8859-6", one, 0x80, 8)},
    {set_type::g96, 'H', set_of("ISO-8859-8", one, 0x80, 9)},
    {set_type::g96, 'L', set_of("ISO-8859-5", one, 0x80, 10)},
    {set_type::g96, 'M', set_of("ISO-8859-9", one, 0x80, 11)},
    {set_type::g96, 'T', set_of("ISO-8859-11", one, 0x80, 12)},  // TIS-620 with NBSP
    {set_type::g96, 'V', set_of("ISO-8859-10", one, 0x80, 13)},
    {set_type::g96, 'Y', set_of("ISO-8859-13", one, 0x80, 14)},
    {set_type::g96, '_', set_of("ISO-8859-14", one, 0x80, 15)},
    {set_type::g96, 'b', set_of("ISO-8859-15", one, 0x80, 16)},
    {set_type::g96, 'f', set_of("ISO-8859-16", one, 0x80, 17)},
    {set_type::g94x94, 'A', set_of("EUC-CN", two, 0x80, 18)},   // GB 2312
    {set_type::g94x94, 'B', set_of("EUC-JP", two, 0x80, 19)},   // JIS X 0208
    {set_type::g94x94, '@', set_of("EUC-JP", two, 0x80, 19)},   // JIS C 6226-1978, read as its successor
    {set_type::g94x94, 'C', set_of("EUC-KR", two, 0x80, 20)},   // KS C 5601
    {set_type::g94x94, 'D', set_behind("EUC-JP", two, 0x8F, 0, 1, 21)},  // JIS X 0212
    {set_type::g94x94, 'G', set_of("EUC-TW", two, 0x80, 22)},   // CNS 11643 plane 1
    {set_type::g94x94, 'H', set_behind("EUC-TW", two, 0x8E, 0xA2, 2, 23)},
    {set_type::g94x94, 'I', set_behind("EUC-TW", two, 0x8E, 0xA3, 2, 24)},
    {set_type::g94x94, 'J', set_behind("EUC-TW", two, 0x8E, 0xA4, 2, 25)},
    {set_type::g94x94, 'K', set_behind("EUC-TW", two, 0x8E, 0xA5, 2, 26)},
    {set_type::g94x94, 'L', set_behind("EUC-TW", two, 0x8E, 0xA6, 2, 27)},
    {set_type::g94x94, 'M', set_behind("EUC-TW", two, 0x8E, 0xA7, 2, 28)},
};

constexpr ct_charset segment_of(const char* encoding, ct_char_rule rule, int id, std::uint8_t marks_first = 0,
                                std::uint8_t marks_last = 0) {
    return {encoding, ct_charset_kind::iconv, rule, false, 0, 0, {0, 0}, id, marks_first, marks_last};
}

struct named_segment {
    const char* name;  // lower case; matched without regard to case
    ct_charset charset;
};

// Extended segments by name: those libX11 writes (its "ESC % / 2" charsets
// and the one-byte charsets of its locale tables) where the C library has
// the encoding.  Names libX11 gives but the C library lacks (koi8-c,
// tatar-cyr, ...) are unknown here and their segments are dropped, and so
// is tscii-0, one byte of which the C library turns into up to four
// characters.
const named_segment named_segments[] = {
    {"big5-0", segment_of("BIG5", ct_char_rule::dbcs, 29)},
    {"big5hkscs-0", {"BIG5-HKSCS", ct_charset_kind::own_pairs, ct_char_rule::dbcs, false, 0, 0, {0, 0}, 30}},
    {"gbk-0", segment_of("GBK", ct_char_rule::dbcs, 31)},
    {"koi8-r", segment_of("KOI8-R", one, 32)},
    {"koi8-u", segment_of("KOI8-U", one, 33)},
    {"iso8859-14", segment_of("ISO-8859-14", one, 34)},
    {"iso8859-15", segment_of("ISO-8859-15", one, 35)},
    {"armscii-8", segment_of("ARMSCII-8", one, 36)},
    {"georgian-academy", segment_of("GEORGIAN-ACADEMY", one, 37)},
    {"georgian-ps", segment_of("GEORGIAN-PS", one, 38)},
    {"microsoft-cp1251", segment_of("CP1251", one, 39)},
    {"microsoft-cp1255", segment_of("CP1255", one, 40, 0xC4, 0xD2)},
    {"microsoft-cp1256", segment_of("CP1256", one, 41)},
    {"tcvn-5712", segment_of("TCVN5712-1", one, 42, 0xB0, 0xB4)},
    {"viscii1.1-1", segment_of("VISCII", one, 43)},
    {"isiri-3342", segment_of("ISIRI-3342", one, 44)},
    {"ibm-cp1133", segment_of("IBM1133", one, 45)},
    {"mulelao-1", segment_of("MULELAO-1", one, 46)},
};

// ISO 10646 in a segment of two bytes per character is UCS-2, in any other
// the UTF-8 that libX11 also writes with ESC % G.
const ct_charset ucs2_segment = segment_of("UCS-2BE", two, 48);
const ct_charset utf8_coding = segment_of("UTF-8", ct_char_rule::utf8, 49);

// Sets and segments no table here names: their characters are dropped
// whole, each as wide as its designation says.
const ct_charset unknown_one_byte = {"", ct_charset_kind::unknown, one, true, 0, 0, {0, 0}, 50};
const ct_charset unknown_two_bytes = {"", ct_charset_kind::unknown, two, true, 0, 0, {0, 0}, 51};

static_assert(51 < num_ct_charsets);

const ct_charset* find_designated(set_type type, unsigned char final_byte) {
    for (const designated_set& s : designated_sets)
        if (s.type == type && s.final_byte == final_byte) return &s.charset;
    return type == set_type::g94x94 ? &unknown_two_bytes : &unknown_one_byte;
}

bool same_name(const unsigned char* name, long length, const char* lower) {
    for (long i = 0; i < length; ++i) {
        unsigned char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (lower[i] == '\0' || c != static_cast<unsigned char>(lower[i])) return false;
    }
    return lower[length] == '\0';
}

const ct_charset* find_segment(const unsigned char* name, long length, unsigned char bytes_per_char) {
    if (same_name(name, length, "iso10646-1")) return bytes_per_char == '2' ? &ucs2_segment : &utf8_coding;
    for (const named_segment& s : named_segments)
        if (same_name(name, length, s.name)) return &s.charset;
    return nullptr;
}

ct_sequence malformed() { return {ct_control::malformed, 1, nullptr, 0}; }

// ESC % / F M L NAME STX TEXT, F being 0 to 4 (bytes per character; 0 for
// varying).  (M - 128) * 128 + (L - 128) counts the name, the STX and the
// text.
ct_sequence parse_extended_segment(const unsigned char* p, long left) {
    constexpr long header = 6;  // ESC % / F M L
    if (left < header || p[3] < '0' || p[3] > '4' || p[4] < 0x80 || p[5] < 0x80) return malformed();
    const long length = (p[4] - 0x80L) * 128 + (p[5] - 0x80L);
    if (length > left - header) return malformed();
    const unsigned char* name = p + header;
    const auto* end_of_name = static_cast<const unsigned char*>(std::memchr(name, stx, length));
    if (end_of_name == nullptr) return malformed();  // no STX within the segment
    const long name_length = end_of_name - name;
    const ct_charset* charset = find_segment(name, name_length, p[3]);
    if (charset == nullptr) charset = p[3] == '2' ? &unknown_two_bytes : &unknown_one_byte;
    return {ct_control::extended_segment, header + name_length + 1, charset, length - name_length - 1};
}

// ESC I... F: intermediate bytes 20-2F, then a final byte 30-7E.
ct_sequence parse_escape(const unsigned char* p, long left) {
    long end = 1;
    while (end < left && p[end] >= 0x20 && p[end] <= 0x2F) ++end;
    if (end >= left || p[end] < 0x30 || p[end] > 0x7E) return malformed();
    const long length = end + 1;
    const unsigned char final_byte = p[end];
    const unsigned char i1 = length >= 3 ? p[1] : 0, i2 = length >= 4 ? p[2] : 0;
    if (length == 3 && i1 == '(') return {ct_control::designate_gl, 3, find_designated(set_type::g94, final_byte), 0};
    if (length == 3 && i1 == ')') return {ct_control::designate_gr, 3, find_designated(set_type::g94, final_byte), 0};
    if (length == 3 && i1 == '-') return {ct_control::designate_gr, 3, find_designated(set_type::g96, final_byte), 0};
    if (length == 4 && i1 == '$' && i2 == '(')
        return {ct_control::designate_gl, 4, find_designated(set_type::g94x94, final_byte), 0};
    if (length == 4 && i1 == '$' && i2 == ')')
        return {ct_control::designate_gr, 4, find_designated(set_type::g94x94, final_byte), 0};
    // ISO 2022's older form for the first three 94x94 sets.
    if (length == 3 && i1 == '$' && final_byte >= '@' && final_byte <= 'B')
        return {ct_control::designate_gl, 3, find_designated(set_type::g94x94, final_byte), 0};
    if (length == 4 && i1 == '%' && i2 == '/') return parse_extended_segment(p, left);
    if (length == 3 && i1 == '%' && final_byte == '@') return {ct_control::standard_return, 3, nullptr, 0};
    if (length == 3 && i1 == '%')
        return {ct_control::other_coding, 3, final_byte == 'G' ? &utf8_coding : &unknown_one_byte, 0};
    // Any other sequence means nothing here.  Its escape byte alone is
    // dropped, as for every escape byte of the module's own text that
    // opens no designation (text may hold ESC as a character).
    return malformed();
}

}  // namespace

const ct_charset* ct_latin1_right_half() { return find_designated(set_type::g96, 'A'); }

const ct_charset* ct_big5hkscs() { return &named_segments[1].charset; }

ct_sequence parse_ct_control(const unsigned char* p, long left) {
    if (left <= 0) return malformed();
    if (p[0] == esc) return parse_escape(p, left);
    if (p[0] == csi) {
        if (left >= 2 && p[1] == ']') return {ct_control::direction, 2, nullptr, 0};
        if (left >= 3 && (p[1] == '1' || p[1] == '2') && p[2] == ']') return {ct_control::direction, 3, nullptr, 0};
    }
    return malformed();
}

const ct_charset* ct_charset_of(const char* designation_string, const char* encoding_name) {
    const char* designation = designation_string != nullptr ? designation_string : "";
    const char* name = encoding_name != nullptr ? encoding_name : "";
    const auto* seq = reinterpret_cast<const unsigned char*>(designation);
    const long length = static_cast<long>(std::strlen(designation));
    // The charset of an extended segment carries only the head, ESC % / F:
    // its name tells the set.
    const bool segment = length == 4 && std::memcmp(designation, "\033%/", 3) == 0;
    if (segment || length == 0) {
        const unsigned char bytes_per_char = segment ? seq[3] : '1';
        const ct_charset* named = find_segment(reinterpret_cast<const unsigned char*>(name),
                                               static_cast<long>(std::strlen(name)), bytes_per_char);
        if (named != nullptr) return named;
        return bytes_per_char == '2' ? &unknown_two_bytes : &unknown_one_byte;
    }
    const ct_sequence parsed = parse_ct_control(seq, length);
    const bool names_a_set = parsed.kind == ct_control::designate_gl || parsed.kind == ct_control::designate_gr ||
                             parsed.kind == ct_control::other_coding;
    return names_a_set ? parsed.charset : &unknown_one_byte;
}
