// The wide reader (see wide_reader.h).
#include "wide_reader.h"

#include <algorithm>
#include <cstring>

namespace {

void set_bytes(wide_char_bytes* out, const char* bytes, std::size_t length, int wide_count) {
    std::memcpy(out->bytes, bytes, length);
    out->length = static_cast<int>(length);
    out->wide_count = wide_count;
    out->rejected = false;
}

// Not in a block: ASCII (which needs no call), the two characters that
// can wait in the state, and the tag characters, which have no bytes.  A
// block of tag characters alone would come out empty, and glibc's
// wcsnrtombs asserts on a conversion that succeeds with no bytes.
inline bool fits_block(wchar_t wc) {
    const auto c = static_cast<std::uint32_t>(wc);
    return c >= 0x80 && c != 0xCA && c != 0xEA && !(c >= 0xE0000 && c <= 0xE007F);
}

// Converts the stretch at reader->position into the block; false when it is
// shorter than two characters or does not come out at two bytes each.
bool fill_block(wide_reader* reader) {
    const long start = reader->position;
    const long limit = std::min(reader->count, start + reader->block_size);
    long end = start;
    while (end < limit && fits_block(reader->input[end])) ++end;
    if (end - start < 2) return false;  // one wcrtomb call is as cheap
    const wchar_t* src = reader->input + start;
    std::mbstate_t state{};
    const std::size_t n =
        ::wcsnrtombs(reinterpret_cast<char*>(reader->block), &src, end - start, sizeof reader->block, &state);
    if (n != static_cast<std::size_t>(2 * (end - start))) {
        // A character the C library rejects, or U+0080 (one byte).
        reader->plain_until = end;
        return false;
    }
    reader->block_end = end;
    reader->block_next = reader->block;
    reader->block_size = std::min(2 * reader->block_size, wide_block_max);
    return true;
}

// The character at `current` waits in the state for the next one.
void read_held_character(wide_reader* reader, wide_char_bytes* out, long current) {
    // One wcrtomb call can write up to MB_LEN_MAX bytes: a waiting character
    // and the next one together (88 66 A4 40), more than MB_CUR_MAX.
    char buf[MB_LEN_MAX];
    reader->held_in_state = false;
    if (current + 1 >= reader->count) {
        // Last of the input: ending the shift state writes it and a NUL.
        const std::size_t n = std::wcrtomb(buf, L'\0', &reader->state);
        set_bytes(out, buf, n == static_cast<std::size_t>(-1) || n == 0 ? 0 : n - 1, 1);
        reader->state = std::mbstate_t{};
        reader->position = current + 1;
        return;
    }
    const std::size_t n = std::wcrtomb(buf, reader->input[current + 1], &reader->state);
    if (n == static_cast<std::size_t>(-1)) {
        // The next character has no bytes, and the C library dropped the
        // waiting one with its state: write the waiting one again on its own.
        std::mbstate_t alone{};
        char again[MB_LEN_MAX];
        std::wcrtomb(again, reader->input[current], &alone);
        const std::size_t m = std::wcrtomb(again, L'\0', &alone);
        set_bytes(out, again, m == static_cast<std::size_t>(-1) || m == 0 ? 0 : m - 1, 1);
        reader->state = std::mbstate_t{};
        set_bytes(&reader->queued, buf, 0, 1);
        reader->queued.rejected = true;
        reader->has_queued = true;
        reader->position = current + 1;
        return;
    }
    if (n == 2 && std::mbsinit(&reader->state) &&
        is_composed_pair(static_cast<unsigned char>(buf[0]), static_cast<unsigned char>(buf[1]))) {
        set_bytes(out, buf, 2, 2);  // one pair for both wide characters
        reader->position = current + 2;
        return;
    }
    // The waiting character's pair comes first; the rest is the next one's.
    const std::size_t own = std::min<std::size_t>(n, 2);
    set_bytes(out, buf, own, 1);
    reader->position = current + 1;
    if (n > own || std::mbsinit(&reader->state)) {
        set_bytes(&reader->queued, buf + own, n - own, 1);
        reader->has_queued = true;
    } else {
        reader->held_in_state = true;  // the next one waits in its turn (U+00CA U+00CA)
    }
}

}  // namespace

void wide_reader_start(wide_reader* reader, const wchar_t* input, long count, long first_block) {
    reader->input = input;
    reader->count = count;
    reader->position = 0;
    reader->state = std::mbstate_t{};
    reader->held_in_state = false;
    reader->has_queued = false;
    reader->block_end = 0;
    reader->block_next = reader->block;
    reader->block_size = std::min(first_block, wide_block_max);
    reader->plain_until = 0;
}

void wide_reader_convert(wide_reader* reader, wide_char_bytes* out) {
    const long current = reader->position;
    if (reader->block_size > 0 && current >= reader->plain_until && fill_block(reader)) {
        wide_reader_next(reader, out);  // now in the block
        return;
    }
    const std::size_t n = std::wcrtomb(reinterpret_cast<char*>(out->bytes), reader->input[current], &reader->state);
    const bool rejected = n == static_cast<std::size_t>(-1);
    if (rejected || n > 0 || std::mbsinit(&reader->state)) {
        // No bytes in the locale; its own bytes; or none at all (the tag
        // characters U+E0000 to U+E007F), which leaves it unconvertible.
        if (rejected) reader->state = std::mbstate_t{};
        out->length = rejected ? 0 : static_cast<int>(n);
        out->wide_count = 1;
        out->rejected = rejected;
        reader->position = current + 1;
        return;
    }
    read_held_character(reader, out, current);
}

void wide_reader_pending(wide_reader* reader, wide_char_bytes* out) {
    if (reader->has_queued) {
        *out = reader->queued;
        reader->has_queued = false;
        reader->position += out->wide_count;
        return;
    }
    read_held_character(reader, out, reader->position);
}
