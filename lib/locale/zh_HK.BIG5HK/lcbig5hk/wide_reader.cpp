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

void wide_reader_start(wide_reader* reader, const wchar_t* input, long count, bool fast) {
    reader->input = input;
    reader->count = count;
    reader->position = 0;
    reader->state = std::mbstate_t{};
    reader->held_in_state = false;
    reader->has_queued = false;
    reader->fast = fast;
}

void wide_reader_convert(wide_reader* reader, wide_char_bytes* out) {
    const long current = reader->position;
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
