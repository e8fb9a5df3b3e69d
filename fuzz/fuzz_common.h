// Shared parts of the fuzz targets: guarded buffers that are reused from one
// input to the next, the choice of input counts and rooms, a plain reference
// classification of Big5-HKSCS text, wide text made from fuzz bytes, and one
// checked converter call that every target makes.
//
// Every target calls the module through the real libX11 (the database that
// libX11 made through the module), except the designation lookup, which is
// called directly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcGeneric.h"
}
#include "one_mapping.h"
#undef min
#undef max

// A property failed: print what and where, then abort so that libFuzzer
// keeps the input.
#define FUZZ_CHECK(cond, ...)                                                     \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                    \
            std::fprintf(stderr, "\n");                                           \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

namespace fuzz {

// ---------------------------------------------------------------------------
// Memory

// A mapping whose last page is PROT_NONE.  place(n) hands out the n bytes
// right before that page; under AddressSanitizer everything in front of
// them is poisoned, so a read or write on either side of the n bytes faults.
class GuardedSlot {
public:
    explicit GuardedSlot(std::size_t capacity);
    ~GuardedSlot();
    GuardedSlot(const GuardedSlot&) = delete;
    GuardedSlot& operator=(const GuardedSlot&) = delete;
    unsigned char* place(std::size_t n);
    std::size_t capacity() const { return capacity_; }

private:
    unsigned char* map_;
    std::size_t map_size_;
    unsigned char* end_;     // the guard page
    unsigned char* placed_;  // start of the buffer handed out last
    std::size_t capacity_;
};

// ---------------------------------------------------------------------------
// The fuzz input: a few leading bytes choose the parameters, the rest is text.

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // One parameter byte (0 once the data is used up).
    unsigned byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string rest() const { return std::string(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_); }
    // The next n bytes, or as many as are left.
    std::string take(std::size_t n) {
        const std::size_t k = std::min(n, size_ - pos_);
        std::string out(reinterpret_cast<const char*>(data_) + pos_, k);
        pos_ += k;
        return out;
    }
    bool done() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Input count for a text of n units, by mode: the whole text, 0, negative,
// 1, or a shorter prefix.  The input buffer always has exactly max(count, 0)
// units, so a read past the count faults.
int choose_count(unsigned mode, unsigned value, int n);
// Output room by mode: ample (the given bound), 0, negative, 1, small (value
// % 64), or "tight": around `tight` (tight - 1, tight, tight + 1 by value).
int choose_room(unsigned mode, unsigned value, int ample, int tight);

// ---------------------------------------------------------------------------
// Reference classification, written from the character ranges alone.

enum ref_class { ref_ascii = 0, ref_big5 = 1, ref_hkscs = 2, ref_none = 3 };

bool ref_is_big5(unsigned char lead, unsigned char trail);
bool ref_is_hkscs_range(unsigned char lead, unsigned char trail);

struct Char {
    long pos;
    int len;        // 1 or 2
    ref_class cls;  // ref_none: one unconvertible byte
};

// The characters of text[0..n) in the order the converters read them: a pair
// where Big5 or the HKSCS range accepts the two bytes (never at the last
// byte), else an ASCII byte, else one unconvertible byte.
std::vector<Char> characters(const unsigned char* text, long n);
inline std::vector<Char> characters(const std::string& text) {
    return characters(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()));
}

// The Compound Text designation of class k (the fixed byte form).
const std::string& designation(int k);

inline bool is_ct_text_byte(unsigned char c) { return c == 0x09 || c == 0x0A || (c >= 0x20 && c < 0x80); }

// Text made of characters of the three code sets only, from arbitrary bytes:
// the unconvertible bytes dropped, and ASCII limited to bytes that Compound
// Text carries as text (TAB, LF, 0x20-0x7F) when ct_safe.
std::string valid_text(const std::string& bytes, bool ct_safe);

// ---------------------------------------------------------------------------
// Wide characters (the process locale is zh_HK.BIG5-HKSCS).

// Wide characters from fuzz bytes: characters of the locale, the composing
// sequences, characters the C library rejects, characters it writes no
// bytes for, and raw values.
std::wstring wide_from_bytes(const std::string& bytes);
// Only characters that the C library maps to a character of the three code
// sets and back to the same bytes; ASCII limited as in valid_text.
std::wstring valid_wide_from_bytes(const std::string& bytes, bool ct_safe);
// The wide characters of one multibyte character (two for a composed pair),
// or none when the C library rejects it.
std::wstring wide_of_character(const std::string& mb);
// The C library's multibyte form of wide text (wcrtomb with one state).
std::string multibyte_of(const std::wstring& wide);

// ---------------------------------------------------------------------------
// Host

// Sets up the real libX11 with the module, in the process locale; once.
void setup();
XLCd big5hk_lcd();
XLCd two_code_set_lcd();
// An open converter of the given database, opened once and kept.
XlcConv converter(XLCd lcd, const char* from_type, const char* to_type);
// The charset of code set k of the database.
XlcCharSet code_set_charset(XLCd lcd, int k);

// What a target's flags byte picks: the module's database (the two-code-set
// one for every fourth value) and num_args 0 or 1.
struct Database {
    XLCd lcd;
    bool full;  // the module's database with all three code sets
    int num_args;
};
Database choose_database(unsigned flags);

// Every character of a converter's output run belongs to the code set of the
// charset it reported.
void check_run(XLCd lcd, const std::string& bytes, XlcCharSet charset);

// ---------------------------------------------------------------------------
// One checked call.

struct Call {
    // What goes in.
    const void* input = nullptr;  // in_units units of in_unit bytes; copied into guarded memory
    int in_units = 0;             // units the input buffer holds (the count chosen, when >= 0)
    int from_left = 0;
    int room = 0;                 // in output units
    std::size_t in_unit = 1;
    std::size_t out_unit = 1;
    bool null_output = false;     // the decoder's count-only pass
    int num_args = 0;

    // What came out.
    int ret = 0;
    long consumed = 0;  // input units
    long produced = 0;  // output units
    int from_left_after = 0;
    int to_left_after = 0;
    XlcCharSet charset = nullptr;
    bool charset_written = false;
    std::string bytes;   // byte output up to the cursor
    std::wstring wide;   // wide output up to the cursor
};

// Runs the call with guarded input and output buffers of exactly the chosen
// sizes, the output filled with a canary, and checks what holds for every
// converter: counts and cursors move together and stay in range, nothing is
// written past the output cursor, an input count of 0 or less changes
// nothing, and a failure leaves the cursors, counts and charset as they were.
void run(XlcConv conv, Call* call);

// A call of `in` with the given input count (the input buffer holds that
// much of it, nothing when it is 0 or less) and room.
template <typename Unit>
Call prepared_call(const std::basic_string<Unit>& in, int from_left, int room) {
    Call c;
    c.input = in.data();
    c.in_units = std::min<int>(std::max(from_left, 0), static_cast<int>(in.size()));
    c.from_left = from_left;
    c.room = room;
    c.in_unit = sizeof(Unit);
    return c;
}

// Convenience forms.
Call call_bytes(XlcConv conv, const std::string& in, int from_left, int room, int num_args = 0);
Call call_wide_in(XlcConv conv, const std::wstring& in, int from_left, int room, int num_args = 0);
Call call_wide_out(XlcConv conv, const std::string& in, int from_left, int room);

// Calls again and again with the given room until the input is used up;
// returns the concatenated output (and, for converters to "charSet", the
// charset of each call through `charsets`).  Checks that every call moves on.
std::string convert_all_bytes(XlcConv conv, const std::string& in, int room, std::vector<XlcCharSet>* charsets = nullptr,
                              std::vector<std::string>* pieces = nullptr);
std::string convert_all_wide_in(XlcConv conv, const std::wstring& in, int room,
                                std::vector<XlcCharSet>* charsets = nullptr, std::vector<std::string>* pieces = nullptr);
std::wstring convert_all_wide_out(XlcConv conv, const std::string& in, int room);

// ---------------------------------------------------------------------------
// The decoders from "compoundText".

enum class decoder { multibyte, wide, utf8 };

// What a text of n bytes of Compound Text can make at most, in output
// units: two bytes of the locale per byte (a character of a one-byte set),
// one wide character per byte, twelve bytes of UTF-8 per byte (TSCII writes
// up to four Tamil characters for one byte).
int ample_room(decoder d, int n);
// The most output units one character of Compound Text takes: a pair (two
// bytes, or two wide characters when it composes), twelve bytes of UTF-8
// (a TSCII byte).
int widest_character(decoder d);

// What holds for every call of a decoder: an input count of 0 returns 0; a
// call with input either consumes some of it or fails, and it fails only
// for lack of room for its first character, so never with room for the
// widest one (run() checks that a failure changes nothing).
void check_decoder_call(const Call& c, decoder d);

// What a decoder target reads from its input: two bytes that choose the
// count handed over, two that choose the room, then the text.
struct DecoderInput {
    unsigned room_mode, room_value;
    std::string text;
    int n;      // bytes of text
    int given;  // the input count of the call
};
DecoderInput read_decoder_input(Input& input);

// The checks of every decoder call with ample room for `given` bytes: it
// converts them all.
void check_ample_decoder_call(const Call& full, decoder d, int given);

// A byte decoder's call with `room`, writing and then counting only, checked
// against the call with ample room (`full`): it consumes no more, gives a
// prefix of its bytes, the same when the room is enough, and the count-only
// pass counts what the writing pass wrote.  Returns the writing call.
Call check_room_calls(XlcConv conv, decoder d, const std::string& text, int given, int room, const Call& full);

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const std::string& bytes);
// UTF-8 without control characters other than TAB and LF (C0 and C1), as
// the decoders drop them.
bool utf8_holds_only_text_controls(const std::string& utf8);

// ---------------------------------------------------------------------------
// The converters among the locale's text kinds (multibyte, wide, UTF-8 and
// Latin-1 text; tests/harness/one_mapping.h): every call gives what iconv
// gives for the text the call is handed, with the semantics of `iconv -c`.
// Text of every kind is held as bytes (wide text as its units' bytes).

using lcbig5hk_test::TextKind;

// Text of `kind` from fuzz bytes; `style` picks raw bytes or text made
// dense with what the mapping is particular about: the composed pairs
// (88 62, 88 64, 88 A3, 88 A5), U+00CA and U+00EA alone and before their
// marks, tag characters, bytes that begin no character, zero bytes.
std::string text_of_kind(const TextKind& kind, const std::string& bytes, unsigned style);

// What a converter from `from` to `to` must make of `text` (all of it):
// iconv's text, and in *dropped the characters (bytes of multibyte, UTF-8
// and Latin-1 input that begin none) it skips.  A byte of UTF-8 that does
// not begin a well-formed sequence is skipped alone, as the converters do.
std::string one_mapping_expected(const std::string& text, const TextKind& from, const TextKind& to, long* dropped);

// One call of the converter with the first `given` units of `text` and the
// room, guarded as run() does; the output as bytes in call.bytes.
Call one_mapping_call(XlcConv conv, const TextKind& from, const TextKind& to, const std::string& text, int given,
                      int room);

// The checks of a converter among the text kinds, on parameters and text
// read from the input: a call with exactly the room the output takes
// converts all of it in one go; a call with any room fails only when the
// room holds no character of the widest kind, and otherwise gives what
// iconv gives for what it consumed (a prefix of the whole output); calls
// one after the other with a small room give the whole output and count
// every skipped character once.
void check_one_mapping(const TextKind& from, const TextKind& to, Input& input);

std::string hex(const std::string& bytes);
std::string hex(const std::wstring& wide);

}  // namespace fuzz
