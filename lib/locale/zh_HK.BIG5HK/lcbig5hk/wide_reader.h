// Wide characters through the C library: the reader that turns wide text
// into the locale's bytes, one character at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <cwchar>

#include "classify.h"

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
// - a stretch of other characters, none of them U+00CA, U+00EA or a tag
//   character (U+E0000 to U+E007F, no bytes), goes through one wcsnrtombs
//   call into `block`.  Outside those the C library writes at most two bytes
//   per character and keeps no state (a test checks every code point), so
//   when the stretch comes out at two bytes each, character i has bytes 2i
//   and 2i+1.  Otherwise (a rejected character, or U+0080 with its one byte)
//   the stretch goes the plain way.  Blocks start at `first_block`
//   characters and double up to wide_block_max: a converter that stops at
//   the end of a run wastes little;
// - everything else, one wcrtomb call.

struct wide_char_bytes {
    unsigned char bytes[MB_LEN_MAX];
    int length;      // 0: the C library writes nothing for it
    int wide_count;  // wide characters consumed: 1, or 2 for a composed pair
    bool rejected;   // the C library has no bytes for it
};

constexpr long wide_block_max = 64;

struct wide_reader {
    const wchar_t* input;
    long count;
    long position;           // first wide character not yet handed out
    std::mbstate_t state;
    bool held_in_state;      // input[position] already waits inside `state`
    bool has_queued;         // `queued` holds input[position], converted early
    wide_char_bytes queued;
    long block_end;          // input[position..block_end) have their bytes in `block`
    const unsigned char* block_next;  // the bytes of input[position] there
    long block_size;         // characters the next block takes; 0: no blocks
    long plain_until;        // input before this goes one wcrtomb per character
    unsigned char block[2 * wide_block_max];
};

// first_block: characters of the first block (0: one wcrtomb per character
// throughout, the plain way).
void wide_reader_start(wide_reader* reader, const wchar_t* input, long count, long first_block);
// The character at reader->position when it is neither ASCII nor in the
// block: a new block, or the plain way.
void wide_reader_convert(wide_reader* reader, wide_char_bytes* out);
// A character that was converted early or waits inside the state.
void wide_reader_pending(wide_reader* reader, wide_char_bytes* out);

// The character at reader->position; advances reader->position past it.
inline void wide_reader_next(wide_reader* reader, wide_char_bytes* out) {
    if (reader->has_queued || reader->held_in_state) {
        wide_reader_pending(reader, out);
        return;
    }
    const wchar_t wc = reader->input[reader->position];
    if (static_cast<std::uint32_t>(wc) < 0x80 && reader->block_size > 0) {
        out->bytes[0] = static_cast<unsigned char>(wc);
        out->length = 1;
    } else if (reader->position < reader->block_end) {
        out->bytes[0] = reader->block_next[0];
        out->bytes[1] = reader->block_next[1];
        out->length = 2;
        reader->block_next += 2;
    } else {
        wide_reader_convert(reader, out);
        return;
    }
    out->wide_count = 1;
    out->rejected = false;
    ++reader->position;
}

// Class of a character as the C library wrote it: the pair tests see the
// first two bytes (only when there are two), the ASCII test the first.
inline char_class classify_wide(const wide_char_bytes& c) {
    if (c.length == 0) return class_unconvertible;
    return classify_at(c.bytes, c.length);
}
