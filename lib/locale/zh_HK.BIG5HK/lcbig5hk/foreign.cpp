// Text of other charsets through the C library's iconv.
#include "foreign.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <iconv.h>

namespace {

const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1);

// One descriptor per charset and target, per thread: a descriptor holds the
// state of a conversion, so threads must not share one, and opening one
// costs more than converting a title.  Closed when the thread ends.
struct thread_descriptors {
    iconv_t cd[num_ct_charsets][2];  // null: not opened yet; no_descriptor: the C library lacks it
    ~thread_descriptors() {
        for (auto& pair : cd)
            for (iconv_t d : pair)
                if (d != nullptr && d != no_descriptor) iconv_close(d);
    }
};

thread_local thread_descriptors descriptors{};

iconv_t descriptor(const ct_charset& cs, text_target target) {
    iconv_t& cd = descriptors.cd[cs.id][target == text_target::utf8];
    if (cd != nullptr) return cd;
    const iconv_t opened = iconv_open(target == text_target::utf8 ? "UTF-8" : "BIG5-HKSCS", cs.encoding);
    // Only a charset the C library lacks is remembered as such; a failure
    // for want of memory is tried again next time.
    if (opened != no_descriptor || errno == EINVAL) cd = opened;
    return opened;
}

// Bytes of the UTF-8 character at p[0..n); a byte that begins none stands
// alone.
long utf8_length(const unsigned char* p, long n) { return std::max(well_formed_utf8(p, n), 1L); }

// Bytes of Compound Text of the character of `cs` at p[0..n).
long char_length(const ct_charset& cs, const unsigned char* p, long n) {
    switch (cs.rule) {
        case ct_char_rule::one_byte: {
            // The letter and the marks that the C library may compose with
            // it: two at most (CP1255's richest forms, such as U+FB2C, are a
            // letter and two points).  A mark behind those stands alone, as
            // it comes out of the C library alone, so that no run of marks
            // makes a character wider than any room.
            long length = 1;
            while (length < n && length < 3 && cs.marks_last != 0 && p[length] >= cs.marks_first &&
                   p[length] <= cs.marks_last)
                ++length;
            return length;
        }
        case ct_char_rule::two_bytes: return n >= 2 ? 2 : 1;
        case ct_char_rule::dbcs: return n >= 2 && p[0] >= 0x81 && p[0] <= 0xFE ? 2 : 1;
        case ct_char_rule::utf8: return utf8_length(p, n);
    }
    return 1;
}

// The code point at p[0..n) for the Unicode charsets (UTF-8 segments, UCS-2),
// -1 for any other or a byte that begins none.
long code_point_at(const ct_charset& cs, const unsigned char* p, long n, long length) {
    if (cs.rule == ct_char_rule::utf8) return length == 1 && p[0] >= 0x80 ? -1 : utf8_code_point(p, length);
    if (cs.rule == ct_char_rule::two_bytes && !cs.designated && length == 2 && n >= 2) return (p[0] << 8) | p[1];
    return -1;
}

// The character of `cs` at p (length bytes) as iconv reads it, at form:
// a designated set's bytes with their high bit set as the set requires,
// behind its prefix (at most two bytes); other charsets' bytes as they are.
// Returns the bytes written.
long iconv_form(const ct_charset& cs, const unsigned char* p, long length, unsigned char* form) {
    long n = 0;
    if (!cs.designated) {
        for (long k = 0; k < length; ++k) form[n++] = p[k];
        return n;
    }
    for (int k = 0; k < cs.prefix_length; ++k) form[n++] = cs.prefix[k];
    for (long k = 0; k < length; ++k) form[n++] = static_cast<unsigned char>((p[k] & 0x7F) | cs.high_bit);
    return n;
}

// The C library writes U+00CA and U+00EA together with a following U+0304
// or U+030C as one pair (88 62, 88 64, 88 A3, 88 A5).
bool composes(long first, long second) {
    return (first == 0xCA || first == 0xEA) && (second == 0x304 || second == 0x30C);
}

// Drops the control characters other than TAB and LF from converted text
// at out[0..n), as the scan drops control bytes of the module's own text:
// a zero byte would end the string in libX11's text lists, and no other
// control belongs in a title.  Returns the new length; *dropped grows by
// one for each.
long drop_controls(unsigned char* out, long n, text_target target, int* dropped) {
    long kept = 0;
    for (long i = 0; i < n;) {
        const unsigned char lead = out[i];
        long length = 1;
        bool control = lead < 0x20 && lead != 0x09 && lead != 0x0A;
        if (lead >= 0x80) {
            if (target == text_target::locale) {
                // The C library writes U+0080, a control, as the one byte 80.
                length = lead == 0x80 ? 1 : 2;
                control = lead == 0x80;
            } else {
                length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                control = lead == 0xC2 && i + 1 < n && out[i + 1] < 0xA0;  // U+0080 to U+009F
            }
            length = std::min(length, n - i);
        }
        if (control) {
            ++*dropped;
        } else {
            if (kept != i) std::memmove(out + kept, out + i, length);
            kept += length;
        }
        i += length;
    }
    return kept;
}

// UTF-8 to UTF-8: the well-formed characters as they are (the C library's
// converter passes some ill-formed sequences on), every byte that begins
// none dropped.
foreign_result copy_utf8(const unsigned char* p, long n, unsigned char* out) {
    foreign_result r;
    r.consumed = n;
    for (long i = 0; i < n;) {
        const long length = well_formed_utf8(p + i, n - i);
        if (length == 0) {
            ++r.dropped;
            ++i;
            continue;
        }
        std::memcpy(out + r.made, p + i, length);
        r.made += length;
        i += length;
        r.produced_end = i;
        r.dropped_before = r.dropped;
    }
    return r;
}

// Characters of the designated sets, the two-byte segments (big5-0, gbk-0)
// and UTF-8 (the Basic Multilingual Plane, into the locale's charset) into
// the target, remembered one character at a time.  These charsets are
// stateless, and the one context the locale's charset knows (U+00CA and
// U+00EA with a mark behind them, written as one pair) is left to iconv, so a
// character converts alone exactly as within a text, and a table lookup
// spares the C library's conversion steps, which cost more than libX11's
// own decoders of those charsets.
//
// An entry is filled on first use from the C library (iconv, the same
// conversion as for a whole piece) and never changes after, so threads may
// fill it at the same time.  A charset's table is allocated when a text of
// it is first met and kept for the life of the process; without memory for
// it, the text goes to iconv as a whole.
namespace cache {
// Entries: the character's bytes in the target, (length << 24) | bytes,
// length 1 to 3; or one of these.
constexpr std::uint32_t not_looked_up = 0;
constexpr std::uint32_t lacks = 1;       // the target has no such character: dropped
constexpr std::uint32_t in_context = 2;  // converted by iconv with its neighbours (U+00CA and U+00EA
                                         // wait for a mark; controls; characters beyond three bytes)
using entry_t = std::atomic<std::uint32_t>;

long entries_of(const ct_charset& cs) {
    if (cs.designated) return cs.rule == ct_char_rule::one_byte ? 96 : 94 * 94;
    if (cs.rule == ct_char_rule::utf8) return 0x10000;  // the Basic Multilingual Plane
    return 126 * 192;  // Big5 and GBK: leads 81-FE, trails 40-FF
}

std::atomic<entry_t*> tables[2][num_ct_charsets];

entry_t* table_of(const ct_charset& cs, text_target target) {
    std::atomic<entry_t*>& slot = tables[target == text_target::utf8][cs.id];
    entry_t* table = slot.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    entry_t* made = new (std::nothrow) entry_t[entries_of(cs)]();
    if (made == nullptr) return nullptr;
    if (!slot.compare_exchange_strong(table, made, std::memory_order_acq_rel)) {
        delete[] made;  // another thread was first
        return table;
    }
    return made;
}

// Index of the character at p (its length bytes), -1 for one the table
// does not keep.
long index_of(const ct_charset& cs, const unsigned char* p, long length) {
    if (cs.designated) {
        const int b0 = (p[0] & 0x7F) - 0x20;  // 94-sets use 21-7E, 96-sets A0-FF
        if (cs.rule == ct_char_rule::one_byte) return length == 1 ? b0 : -1;
        const int b1 = (p[1] & 0x7F) - 0x20;
        return length == 2 && b0 >= 1 && b0 <= 94 && b1 >= 1 && b1 <= 94 ? (b0 - 1) * 94 + (b1 - 1) : -1;
    }
    if (cs.rule == ct_char_rule::utf8) return length == 2 || length == 3 ? code_point_at(cs, p, length, length) : -1;
    return length == 2 && p[1] >= 0x40 ? (p[0] - 0x81) * 192 + (p[1] - 0x40) : -1;
}

// What the C library makes of the one character at p, as an entry.
std::uint32_t convert_alone(const ct_charset& cs, text_target target, const unsigned char* p, long length) {
    const iconv_t cd = descriptor(cs, target);
    if (cd == no_descriptor) return in_context;
    unsigned char form[4];  // the prefix (at most two bytes) and the character's bytes, as iconv reads them
    const long form_length = iconv_form(cs, p, length, form);
    unsigned char out[16];  // a character is at most four bytes; a waiting one comes out at the flush
    char* in = reinterpret_cast<char*>(form);
    std::size_t in_left = static_cast<std::size_t>(form_length);
    char* to = reinterpret_cast<char*>(out);
    std::size_t to_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool converted = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1);
    const int err = errno;
    if (converted) iconv(cd, nullptr, nullptr, &to, &to_left);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const long made = to - reinterpret_cast<char*>(out);
    if (!converted) return made == 0 && (err == EILSEQ || err == EINVAL) ? lacks : in_context;
    if (made < 1 || made > 3) return in_context;
    // A mark that the locale writes together with the letter in front.
    if (target == text_target::locale && composes(0xCA, code_point_at(cs, p, length, length))) return in_context;
    int dropped = 0;
    if (drop_controls(out, made, target, &dropped) != made) return in_context;
    if (target == text_target::locale && made == 2 && out[0] == 0x88 && (out[1] == 0x66 || out[1] == 0xA7))
        return in_context;  // U+00CA, U+00EA: written together with a mark behind them
    std::uint32_t entry = static_cast<std::uint32_t>(made) << 24;
    for (long k = 0; k < made; ++k) entry |= static_cast<std::uint32_t>(out[k]) << (8 * (made - 1 - k));
    return entry;
}

bool keeps(const ct_charset& cs, text_target target) {
    if (cs.kind != ct_charset_kind::iconv || cs.marks_last != 0) return false;
    if (cs.rule == ct_char_rule::utf8) return target == text_target::locale;  // UTF-8 to UTF-8 is copied
    return cs.designated || cs.rule == ct_char_rule::dbcs;
}

// The piece p[0..n) converted through the table into out (room for 4 * n
// bytes), as foreign_convert's iconv path would; false when a character of
// it must go to iconv with its neighbours, and then nothing is settled.
bool convert(const ct_charset& cs, text_target target, const unsigned char* p, long n, unsigned char* out,
             foreign_result& r) {
    entry_t* table = table_of(cs, target);
    if (table == nullptr) return false;
    r = foreign_result{};
    r.consumed = n;
    for (long at = 0; at < n;) {
        const long length = char_length(cs, p + at, n - at);
        if (cs.designated && cs.rule == ct_char_rule::two_bytes && length == 1) {
            ++r.dropped;  // a last odd byte begins no character
            break;
        }
        std::uint32_t entry;
        if (!cs.designated && length == 1) {
            // A byte of a two-byte segment that leads no pair: the charset's ASCII.
            const unsigned char c = p[at];
            if (!(c >= 0x20 && c < 0x7F) && c != 0x09 && c != 0x0A) return false;
            entry = 1u << 24 | c;
        } else {
            const long index = index_of(cs, p + at, length);
            if (index < 0) return false;
            entry = table[index].load(std::memory_order_relaxed);
            if (entry == not_looked_up) {
                entry = convert_alone(cs, target, p + at, length);
                table[index].store(entry, std::memory_order_relaxed);
            }
        }
        at += length;
        if (entry == in_context) return false;
        if (entry == lacks) {
            ++r.dropped;
            continue;
        }
        for (int k = static_cast<int>(entry >> 24) - 1; k >= 0; --k)
            out[r.made++] = static_cast<unsigned char>(entry >> (8 * k));
        r.produced_end = at;
        r.dropped_before = r.dropped;
    }
    return true;
}
}  // namespace cache

}  // namespace

long well_formed_utf8(const unsigned char* p, long n) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    const long length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || length > n) return 0;
    // The second byte's range narrows where the lead alone would allow an
    // overlong form, a surrogate or a code point past U+10FFFF.
    const unsigned char second_low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char second_high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < second_low || p[1] > second_high) return 0;
    for (long i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return length;
}

long foreign_piece(const ct_charset& cs, text_target target, const unsigned char* p, long n, long max) {
    long end = 0, last = 0;  // last: where the piece's last character starts
    do {
        last = end;
        end += char_length(cs, p + end, n - end);
    } while (end < n && end < max);
    if (target == text_target::locale && end < n) {
        // Never cut between a character and the mark it composes with.
        const long next = char_length(cs, p + end, n - end);
        if (composes(code_point_at(cs, p + last, n - last, end - last), code_point_at(cs, p + end, n - end, next)))
            end += next;
    }
    return end;
}

foreign_result foreign_convert(const ct_charset& cs, text_target target, const unsigned char* p, long n,
                               unsigned char* out) {
    if (cs.rule == ct_char_rule::utf8 && target == text_target::utf8) {
        foreign_result r = copy_utf8(p, n, out);
        r.made = drop_controls(out, r.made, target, &r.dropped);
        return r;
    }
    if (cache::keeps(cs, target)) {
        foreign_result r;
        if (cache::convert(cs, target, p, n, out, r)) return r;
    }
    if (cs.marks_last != 0 && char_length(cs, p, n) < n) {
        // The C library's decoder holds a letter back for its marks and, when
        // the target lacks the letter, reports the failure at the character
        // behind it: such text goes one letter (with its marks) at a time.
        foreign_result whole;
        for (long at = 0; at < n;) {
            const long length = char_length(cs, p + at, n - at);
            const foreign_result r = foreign_convert(cs, target, p + at, length, out + whole.made);
            if (r.produced_end > 0) {
                whole.produced_end = at + r.produced_end;
                whole.dropped_before = whole.dropped + r.dropped_before;
            }
            whole.dropped += r.dropped;
            whole.made += r.made;
            at += length;
        }
        whole.consumed = n;
        return whole;
    }
    foreign_result r;
    r.consumed = n;
    const iconv_t cd = cs.kind == ct_charset_kind::iconv ? descriptor(cs, target) : no_descriptor;
    if (cd == no_descriptor) {
        // A charset the C library cannot read: none of its characters survives.
        for (long at = 0; at < n; at += char_length(cs, p + at, n - at)) ++r.dropped;
        return r;
    }
    // Designated sets reach iconv in their EUC-like form: every character
    // of `width` bytes becomes `unit` bytes (the prefix and its bytes).
    const long width = cs.rule == ct_char_rule::two_bytes ? 2 : 1;
    const long unit = cs.designated ? cs.prefix_length + width : 1;
    unsigned char form[3 * (foreign_piece_max + 8)];
    const unsigned char* source = p;
    long source_length = n;
    // Offsets in `source` back to bytes of Compound Text.
    auto ct_length_of = [&](long at) { return cs.designated ? at / unit * width : at; };
    if (cs.designated) {
        const long whole_chars = n / width * width;  // a last odd byte begins no character
        source_length = 0;
        for (long i = 0; i < whole_chars; i += width) source_length += iconv_form(cs, p + i, width, form + source_length);
        source = form;
    }
    const long odd_bytes = n - ct_length_of(source_length);

    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every piece
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(source));
    std::size_t in_left = static_cast<std::size_t>(source_length);
    char* to = reinterpret_cast<char*>(out);
    std::size_t to_left = static_cast<std::size_t>(4 * n + 16);
    while (in_left > 0) {
        const char* before = in;
        const bool done = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1);
        const int err = errno;
        if (in != before) {
            r.produced_end = ct_length_of(in - reinterpret_cast<const char*>(source));
            r.dropped_before = r.dropped;
        }
        if (done) break;
        if (err == E2BIG) {  // cannot happen with 4 bytes per byte; drop the rest rather than loop
            ++r.dropped;
            break;
        }
        // EILSEQ or EINVAL at `in`: a character the target lacks, or a byte
        // that begins none.  Drop it (a designated set's unit, or the
        // character or byte at `in`), count it as one, and go on behind it
        // on a fresh state: a character waiting in the state in front of it
        // (U+00CA for the target) comes out now, and one that the decoder
        // of the source holds back for its marks (TCVN 5712) is the one that
        // failed, which must not come back.
        iconv(cd, nullptr, nullptr, &to, &to_left);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const auto* at = reinterpret_cast<const unsigned char*>(in);
        const long skip = cs.designated ? unit : char_length(cs, at, static_cast<long>(in_left));
        const long skipped = std::min<long>(skip, static_cast<long>(in_left));
        ++r.dropped;
        in += skipped;
        in_left -= static_cast<std::size_t>(skipped);
    }
    // A character waiting in the state comes out; one that the target
    // lacks (a letter the source's decoder held back for its marks) is
    // dropped and counted.
    if (iconv(cd, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1)) ++r.dropped;
    r.dropped += odd_bytes > 0;
    r.made = drop_controls(out, to - reinterpret_cast<char*>(out), target, &r.dropped);
    return r;
}

long pairs_to_utf8(const unsigned char* p, long n, unsigned char* out, int* rejected) {
    const iconv_t cd = descriptor(*ct_big5hkscs(), text_target::utf8);
    if (cd == no_descriptor) {
        *rejected += static_cast<int>(n);
        return 0;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
    std::size_t in_left = static_cast<std::size_t>(n);
    char* to = reinterpret_cast<char*>(out);
    std::size_t to_left = static_cast<std::size_t>(2 * n);
    while (in_left > 0 && iconv(cd, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG || in_left < 2) {
            *rejected += static_cast<int>(in_left);
            break;
        }
        *rejected += 2;  // a pair the C library has no character for
        in += 2;
        in_left -= 2;
    }
    return to - reinterpret_cast<char*>(out);
}
