// Charset conversions: multibyte and wide text into charset runs, and charset
// text back into multibyte and wide text.
//
// Every charset of the locale carries the characters' own Big5-HKSCS bytes,
// so each conversion is a classified copy.  Each keeps its state in locals
// and stores cursors and counts once, at the end: a call that fails leaves
// everything of the caller as it was.
#include "big5hk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

inline XlcCharSet* charset_arg(XPointer* args) { return reinterpret_cast<XlcCharSet*>(args[0]); }

}  // namespace

// ---------------------------------------------------------------------------
// "multiByte" to "charSet": one run per call.

int big5hk_mbstocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    // An empty input is converted completely: a normal end with nothing
    // consumed and no charset, like the end of a longer text.  libX11's
    // callers stop on -1, and some call again with the same input after it.
    if (left <= 0) {
        if (num_args > 0) *charset_arg(args) = nullptr;
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const XLCd lcd = reinterpret_cast<XLCd>(conv->state);
    long room = *to_left;
    long i = 0, written = 0;
    int unconvertible = 0;
    int run = -1;  // code set of the run, fixed by its first character
    code_set_info cs{nullptr, 0};

    while (i < left) {
        const char_class k = classify_at(in + i, left - i);
        if (k == class_unconvertible) {
            ++unconvertible;
            ++i;
            continue;
        }
        if (run < 0) {
            run = k;
            if (!lookup_code_set(lcd, k, &cs)) return -1;
        } else if (run != k) {
            break;  // the next run starts here
        }
        // Copy as many characters of this stretch as the room takes.  A
        // character is charged its charset's char_size, but never less than
        // the bytes it writes, so a locale with a smaller char_size cannot
        // make the copy overrun the room.
        const int bytes = class_bytes(k);
        const long charge = std::max(bytes, cs.char_size);
        const long span = class_span(in + i, left - i, k);
        const long stretch = k == class_ascii ? span : span / 2;  // characters
        // The division only when the room runs out: most stretches fit.
        const long chars = stretch * charge <= room ? stretch : room > 0 ? room / charge : 0;
        copy_bytes_within(out + written, in + i, chars * bytes, *to_left - written, left - i);
        written += chars * bytes;
        i += chars * bytes;
        room -= chars * charge;
        if (chars < stretch) {
            // Out of room.  The character that did not fit stays for the next
            // call; only a call that could consume nothing at all fails (an
            // ASCII character without room ends the run normally).
            if (k != class_ascii && i == 0) return -1;
            break;
        }
    }

    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + i));
    *from_left = static_cast<int>(left - i);
    *to = reinterpret_cast<XPointer>(out + written);
    *to_left = static_cast<int>(room);
    if (num_args > 0) *charset_arg(args) = cs.charset;
    return unconvertible;
}

// ---------------------------------------------------------------------------
// "multiByte" to "char": one character per call.  Every test comes before any
// write, so a -1 changes nothing.

int big5hk_mbtocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const char_class k = classify_at(in, left);
    if (k == class_unconvertible) {
        *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + 1));
        *from_left = static_cast<int>(left - 1);
        if (num_args > 0) *charset_arg(args) = nullptr;
        return 1;
    }
    code_set_info cs;
    if (!lookup_code_set(reinterpret_cast<XLCd>(conv->state), k, &cs)) return -1;
    const int bytes = class_bytes(k);
    const int charge = std::max(bytes, cs.char_size);
    if (left < charge || *to_left < charge) return -1;
    std::memcpy(*to, in, bytes);
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + bytes));
    *from_left = static_cast<int>(left - bytes);
    *to += bytes;
    *to_left -= charge;
    if (num_args > 0) *charset_arg(args) = cs.charset;
    return 0;
}

// ---------------------------------------------------------------------------
// "wideChar" to "charSet": one run per call, through the C library.

int big5hk_wcstocs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const wchar_t*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const XLCd lcd = reinterpret_cast<XLCd>(conv->state);
    long room = *to_left;
    long i = 0, written = 0;
    int unconvertible = 0;
    int run = -1;
    code_set_info cs{nullptr, 0};
    XlcCharSet converted = nullptr;  // charset of the characters written

    // One run per call: blocks start small, so that the end of a run inside
    // a block wastes little of the C library's work.
    wide_reader reader;
    wide_reader_start(&reader, in, left, 2);
    while (i < left) {
        wide_char_bytes c;
        wide_reader_next(&reader, &c);
        if (c.rejected) {
            // No bytes in this locale.  A call that has consumed text ends in
            // front of the character, so the text before it is delivered;
            // the call that starts at it fails.
            if (i == 0) return -1;
            break;
        }
        const char_class k = classify_wide(c);
        if (k == class_unconvertible) {
            ++unconvertible;
            i += c.wide_count;
            continue;
        }
        if (run < 0) {
            run = k;
            if (!lookup_code_set(lcd, k, &cs)) return -1;
        } else if (run != k) {
            break;
        }
        const int bytes = class_bytes(k);
        const long charge = std::max(bytes, cs.char_size);
        if (room < charge) {
            if (i == 0) return -1;  // nothing at all could be done
            break;
        }
        out[written] = c.bytes[0];
        if (bytes == 2) out[written + 1] = c.bytes[1];
        written += bytes;
        room -= charge;
        i += c.wide_count;
        converted = cs.charset;
    }

    *from = reinterpret_cast<XPointer>(const_cast<wchar_t*>(in + i));
    *from_left = static_cast<int>(left - i);
    *to = reinterpret_cast<XPointer>(out + written);
    *to_left = static_cast<int>(room);
    if (num_args > 0) *charset_arg(args) = converted;
    return unconvertible;
}

// ---------------------------------------------------------------------------
// "charSet" to "multiByte" and "wideChar".

namespace {

struct copy_result {
    long consumed;   // input bytes, unconvertible ones included
    long written;    // bytes of the text accepted
    long chars;      // wide characters the accepted text makes
    int dropped;     // unconvertible bytes skipped
};

// The filtered copy that both converters from "charSet" make: pairs that
// pass isbig5hk and ASCII bytes (a zero byte too) go to the sink whole; any
// other byte is skipped alone.  Stops in front of the first character that
// finds too little room, counted in bytes (byte_room) and in the wide
// characters it will make (char_room: a composed pair makes two).
template <typename Sink>
copy_result copy_charset_text(const unsigned char* in, long left, Sink& sink, long byte_room, long char_room) {
    copy_result r{0, 0, 0, 0};
    long i = 0;
    while (i < left) {
        if (in[i] < 0x80) {
            const long limit = std::min({left - i, byte_room - r.written, char_room - r.chars});
            const long n = ascii_span(in + i, std::max(limit, 0L));
            if (n == 0) break;  // out of room
            sink.ascii(in + i, n);
            r.written += n;
            r.chars += n;
            i += n;
            continue;
        }
        const long span = double_byte_span(in + i, left - i);
        if (span == 0) {
            ++r.dropped;
            ++i;
            continue;
        }
        long fit = span;
        const long made = pairs_within(in + i, &fit, byte_room - r.written, char_room, r.chars);
        if (fit > 0) sink.pairs(in + i, fit);
        r.written += fit;
        r.chars += made;
        i += fit;
        if (fit < span) break;  // out of room
    }
    r.consumed = i;
    return r;
}

}  // namespace

int big5hk_cstombs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    byte_sink sink{out, *to_left, in + left};
    const copy_result r = copy_charset_text(in, left, sink, *to_left, unlimited_room);
    // Lack of room ends the call normally once it has consumed something;
    // the character that did not fit stays for the next call.
    if (r.consumed == 0) return -1;
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.consumed));
    *from_left = static_cast<int>(left - r.consumed);
    *to = reinterpret_cast<XPointer>(out + r.written);
    *to_left -= static_cast<int>(r.written);
    return r.dropped;
}

void wide_sink::convert_text(const unsigned char* p, long n) {
    // The C library's decoder keeps no state between characters, so any
    // piece of text converts alone.  n bytes make at most n wide characters.
    const char* src = reinterpret_cast<const char*>(p);
    std::mbstate_t state{};
    const std::size_t made = ::mbsnrtowcs(out + stored, &src, n, n, &state);
    if (made != static_cast<std::size_t>(-1) && src == reinterpret_cast<const char*>(p + n)) {
        stored += static_cast<long>(made);
        return;
    }
    // The C library rejects some pair that isbig5hk accepts (a trail byte
    // 7F, say): character by character, dropping only the pairs it rejects.
    for (long i = 0; i < n;) {
        if (p[i] < 0x80) {
            out[stored++] = p[i++];
            continue;
        }
        const char* pair = reinterpret_cast<const char*>(p + i);
        std::mbstate_t alone{};
        const std::size_t m = ::mbsnrtowcs(out + stored, &pair, 2, 2, &alone);
        if (m == static_cast<std::size_t>(-1))
            rejected += 2;
        else
            stored += static_cast<long>(m);
        i += 2;
    }
}

int big5hk_cstowcs(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left;
    if (left <= 0) return 0;
    const long room = std::max(*to_left, 0);
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<wchar_t*>(*to);
    wide_sink sink{out};
    const copy_result r = copy_charset_text(in, left, sink, unlimited_room, room);
    sink.flush();
    if (r.consumed == 0) return -1;  // not even one character fits
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + r.consumed));
    *from_left = static_cast<int>(left - r.consumed);
    *to = reinterpret_cast<XPointer>(out + sink.stored);
    *to_left -= static_cast<int>(sink.stored);
    return r.dropped + sink.rejected;
}

// ---------------------------------------------------------------------------
// The wide reader (see big5hk.h).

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
