// Byte classification of Big5-HKSCS text: which bytes are ASCII, which
// pairs are Big5 and which only HKSCS.
#pragma once

#include <array>
#include <cstdint>

// A character is one ASCII byte (code set 0), a Big5 pair (code set 1) or a
// pair that only the broader HKSCS test accepts (code set 2).  Anything else
// begins no character and is "unconvertible".

enum char_class : std::uint8_t {
    class_ascii = 0,  // the code set numbers double as class values
    class_big5 = 1,
    class_hkscs = 2,
    class_unconvertible = 3,
};

// The plain range tests; the converters use the tables below, which give the
// same answers (a test compares them over all 65,536 pairs).
int isbig5(const unsigned char* pair);
int isbig5hk(const unsigned char* pair);

// pair_class[lead_group[L]][trail_group[T]] is the class of the pair L T:
// two small tables instead of the chain of range comparisons.
// Lead groups: 0 no lead byte, 1 HKSCS-only lead (81-A0, C7, C8, FA-FE),
// 2 ordinary Big5 lead (A1-C5, C9-F8), 3 C6, 4 F9.
// Trail groups: 0 no trail byte, 1 40-7E, 2 7F, 3 A1-D5, 4 D6-FE.
constexpr std::array<std::uint8_t, 256> make_lead_groups() {
    std::array<std::uint8_t, 256> g{};
    for (int b = 0x81; b <= 0xFE; ++b) g[b] = 1;
    for (int b = 0xA1; b <= 0xC5; ++b) g[b] = 2;
    for (int b = 0xC9; b <= 0xF8; ++b) g[b] = 2;
    g[0xC6] = 3;
    g[0xF9] = 4;
    return g;
}

constexpr std::array<std::uint8_t, 256> make_trail_groups() {
    std::array<std::uint8_t, 256> g{};
    for (int b = 0x40; b <= 0x7E; ++b) g[b] = 1;
    g[0x7F] = 2;
    for (int b = 0xA1; b <= 0xD5; ++b) g[b] = 3;
    for (int b = 0xD6; b <= 0xFE; ++b) g[b] = 4;
    return g;
}

inline constexpr auto lead_group = make_lead_groups();
inline constexpr auto trail_group = make_trail_groups();

inline constexpr std::uint8_t pair_class[5][5] = {
    // trail group:  none         40-7E        7F           A1-D5        D6-FE
    /* none  */ {class_unconvertible, class_unconvertible, class_unconvertible, class_unconvertible, class_unconvertible},
    /* HK    */ {class_unconvertible, class_hkscs, class_hkscs, class_hkscs, class_hkscs},
    /* Big5  */ {class_unconvertible, class_big5, class_hkscs, class_big5, class_big5},
    /* C6    */ {class_unconvertible, class_big5, class_hkscs, class_hkscs, class_hkscs},
    /* F9    */ {class_unconvertible, class_big5, class_hkscs, class_big5, class_hkscs},
};

inline char_class classify_pair(unsigned char lead, unsigned char trail) {
    return static_cast<char_class>(pair_class[lead_group[lead]][trail_group[trail]]);
}

// Class of the character that starts at in[0], with `left` bytes available
// (left >= 1).  No pair begins at the last byte available, and the second
// byte is only read when the first can lead a pair.
inline char_class classify_at(const unsigned char* in, long left) {
    unsigned char c = in[0];
    if (c < 0x80) return class_ascii;
    if (left < 2) return class_unconvertible;
    return classify_pair(c, in[1]);
}

inline int class_bytes(char_class k) { return k == class_ascii ? 1 : 2; }

// The HKSCS pairs that stand for two wide characters in the C library:
// 88 62 = U+00CA U+0304, 88 64 = U+00CA U+030C, 88 A3 = U+00EA U+0304,
// 88 A5 = U+00EA U+030C.  A reader of wide characters needs room for two.
inline bool is_composed_pair(unsigned char lead, unsigned char trail) {
    return lead == 0x88 && (trail == 0x62 || trail == 0x64 || trail == 0xA3 || trail == 0xA5);
}

// Compound Text's text bytes: TAB, LF, and 0x20 to 0x7F.
inline bool is_text_byte(unsigned char c) { return c == 0x09 || c == 0x0A || (c >= 0x20 && c < 0x80); }
