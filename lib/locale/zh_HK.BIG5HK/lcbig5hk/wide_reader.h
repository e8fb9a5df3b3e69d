// Wide characters through the C library: the reader that turns wide text
// into the locale's bytes, one character at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <cwchar>

#include "classify.h"
#include "encode_table.h"

// glibc's Big5-HKSCS converter is stateful: U+00CA and U+00EA produce no
// bytes until the next character tells whether they compose with it (U+00CA
// U+0304 -> 88 62) or come out alone (U+00CA U+4E00 -> 88 66 A4 40 from one
// call).  The reader hides this: it hands out one character at a time, with
// its own bytes and the number of wide characters it stands for, on a state
// local to the call, so that calls on different threads never share a
// hidden state.
//
// Three ways to a character's bytes, all giving what one wcrtomb call per
// wide character gives (the plain way, which the tests compare them with):
// - ASCII (below 0x80) is its own byte: no call at all;
// - the characters from U+0080 up to encode_table::limit other than U+00CA
//   and U+00EA: their entries in the encoding table (encode_table.h), which
//   holds what the C library writes for each of them alone; it keeps no
//   state for them;
// - everything else (those two, tag characters, characters past the
//   table), one wcrtomb call.

struct wide_char_bytes {
    unsigned char bytes[MB_LEN_MAX];
    int length;      // 0: the C library writes nothing for it
    int wide_count;  // wide characters consumed: 1, or 2 for a composed pair
    bool rejected;   // the C library has no bytes for it
};

struct wide_reader {
    const wchar_t* input;
    long count;
    long position;           // first wide character not yet handed out
    std::mbstate_t state;
    bool held_in_state;      // input[position] already waits inside `state`
    bool has_queued;         // `queued` holds input[position], converted early
    wide_char_bytes queued;
    bool fast;               // ASCII and the table; else one wcrtomb per character
};

// fast: false for one wcrtomb per character throughout, the plain way.
void wide_reader_start(wide_reader* reader, const wchar_t* input, long count, bool fast);
// The character at reader->position when neither ASCII nor the table takes
// it: one wcrtomb call.
void wide_reader_convert(wide_reader* reader, wide_char_bytes* out);
// A character that was converted early or waits inside the state.
void wide_reader_pending(wide_reader* reader, wide_char_bytes* out);

// The character at reader->position; advances reader->position past it.
inline void wide_reader_next(wide_reader* reader, wide_char_bytes* out) {
    if (reader->has_queued || reader->held_in_state) {
        wide_reader_pending(reader, out);
        return;
    }
    const auto c = static_cast<std::uint32_t>(reader->input[reader->position]);
    if (c < 0x80 && reader->fast) {
        out->bytes[0] = static_cast<unsigned char>(c);
        out->length = 1;
        out->wide_count = 1;
        out->rejected = false;
        ++reader->position;
        return;
    }
    if (encode_table::holds(c) && reader->fast) {
        out->length = encode_table::bytes_of(c, out->bytes);
        out->wide_count = 1;
        out->rejected = out->length == 0;  // the locale has no form for it
        ++reader->position;
        return;
    }
    wide_reader_convert(reader, out);
}

// Class of a character as the C library wrote it: the pair tests see the
// first two bytes (only when there are two), the ASCII test the first.
inline char_class classify_wide(const wide_char_bytes& c) {
    if (c.length == 0) return class_unconvertible;
    return classify_at(c.bytes, c.length);
}
