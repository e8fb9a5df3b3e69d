// Standard Compound Text, as every other producer on the desktop writes it
// (the X Consortium's "Compound Text Encoding", Version 1.1, and libX11's
// extensions): the charsets it can carry and the parser of its control
// sequences.  The module's own designations are matched before any of this.
#pragma once

#include <cstdint>

// How a charset's characters are cut out of Compound Text.
enum class ct_char_rule : std::uint8_t {
    one_byte,   // every byte a character
    two_bytes,  // every two bytes a character
    dbcs,       // a byte 81-FE leads a pair, any other byte stands alone (Big5, GBK)
    utf8,       // UTF-8 sequences
};

// What the decoders do with a charset's characters.
enum class ct_charset_kind : std::uint8_t {
    iconv,      // converted by the C library from `encoding`
    own_pairs,  // the locale's own Big5-HKSCS pairs: copied like the module's runs
    unknown,    // a set no table here names: its characters are dropped
};

struct ct_charset {
    const char* encoding;  // the C library's name of it (iconv)
    ct_charset_kind kind;
    ct_char_rule rule;
    // Sets designated into GL or GR are handed to iconv in an EUC-like form:
    // each byte's low seven bits or'ed with `high_bit`, behind `prefix`
    // (JIS X 0212 behind 8F, CNS 11643 plane 2 behind 8E A2, ...).
    // Extended segments and UTF-8 hand their bytes on as they are.
    bool designated;
    std::uint8_t high_bit;
    std::uint8_t prefix_length;
    std::uint8_t prefix[2];
    int id;  // index of the charset: 0 <= id < num_ct_charsets
    // One-byte charsets whose marks the C library composes with the letter
    // in front (TCVN 5712, CP1255): bytes marks_first to marks_last never
    // begin a character of their own.  0, 0 for none.
    std::uint8_t marks_first = 0, marks_last = 0;
};

constexpr int num_ct_charsets = 64;

// The right half of ISO 8859-1: GR when a text begins, so that any STRING
// is valid Compound Text.
const ct_charset* ct_latin1_right_half();
// The locale's own pairs, for converting them to UTF-8.
const ct_charset* ct_big5hkscs();

// The charset of an X charset (libX11's XlcCharSet) from its Compound Text
// designation and its encoding name ("KOI8-R", "GBK-0", ...), for text in
// that charset's bytes; a set no table here names is unknown (its
// characters are dropped).  Never null.
const ct_charset* ct_charset_of(const char* designation_string, const char* encoding_name);

// The control sequences of Compound Text that the decoders act on.
enum class ct_control : std::uint8_t {
    malformed,         // the ESC or CSI byte begins nothing known here: it is dropped alone
    designate_gl,      // ESC ( F, ESC $ ( F (and the old ESC $ @, ESC $ A, ESC $ B)
    designate_gr,      // ESC ) F, ESC - F, ESC $ ) F
    extended_segment,  // ESC % / F M L name STX text
    other_coding,      // ESC % F: text in another coding (UTF-8 for ESC % G) up to ESC % @
    standard_return,   // ESC % @
    direction,         // CSI 1 ], CSI 2 ], CSI ]: the decoders keep no direction
};

struct ct_sequence {
    ct_control kind;
    long length;                // bytes of the sequence; a segment's up to and with its STX
    const ct_charset* charset;  // designated set, segment or coding; never null for those
    long text_length;           // extended segment: bytes of text behind the STX
};

// The control sequence at p[0] (ESC or CSI), with `left` bytes available.
// No byte at or past p + left is read: a sequence cut off by the end of the
// input, or a segment whose length runs past it, is malformed.
ct_sequence parse_ct_control(const unsigned char* p, long left);
