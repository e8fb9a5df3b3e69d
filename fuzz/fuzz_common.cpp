// The test harness first: gtest must come before the X headers' macros.
#include "host.h"

#include "fuzz_common.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// The guard page catches accesses past the end of a buffer; poisoning the stretch in front of it
// catches those before its start.
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef FUZZ_POISON
// Without AddressSanitizer nothing is poisoned, and the arguments are still evaluated so that they
// count as used.
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace fuzz {

// ---------------------------------------------------------------------------

GuardedSlot::GuardedSlot(std::size_t capacity) : capacity_(capacity) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the capacity up to whole pages and adds one for the guard. With pages of 4096 bytes a
    // capacity of 65536 takes 16 pages and the guard is the 17th.
    const std::size_t pages = (capacity + page - 1) / page + 1;
    map_size_ = pages * page;
    void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    FUZZ_CHECK(m != MAP_FAILED, "mmap of %zu bytes", map_size_);
    map_ = static_cast<unsigned char*>(m);
    // With the last page closed, touching the first byte after a buffer faults even in a build
    // without the sanitizer.
    FUZZ_CHECK(mprotect(map_ + map_size_ - page, page, PROT_NONE) == 0, "mprotect");
    end_ = map_ + map_size_ - page;
    // Starts as an empty buffer. place() relies on everything from placed_ to end_ being
    // addressable and the stretch before placed_ being poisoned.
    placed_ = end_;
    FUZZ_POISON(map_, end_ - map_);
}

GuardedSlot::~GuardedSlot() {
    // Poison belongs to the addresses, so it is lifted before they are given back and may be
    // mapped again for something else.
    FUZZ_UNPOISON(map_, map_size_);
    munmap(map_, map_size_);
}

// The buffer ends exactly at the guard page, so its start moves with n. A size that is a multiple
// of the unit keeps the start aligned for that unit, since end_ lies on a page boundary. The slot
// holds one buffer at a time: the next call on it takes the bytes over, and their old contents are
// not cleared.
unsigned char* GuardedSlot::place(std::size_t n) {
    FUZZ_CHECK(n <= capacity_, "a buffer of %zu bytes in a slot of %zu", n, capacity_);
    unsigned char* start = end_ - n;
    // Only the stretch between the old and the new start changes state.
    // Poisoning works on 8-byte granules, so the granule that the buffer
    // starts in is made addressable again.
    if (start < placed_) {
        // Growing from 10 to 30 bytes opens the 20 bytes in front of the old start; the rest is
        // open already.
        FUZZ_UNPOISON(start, placed_ - start);
    } else if (start > placed_) {
        FUZZ_POISON(placed_, start - placed_);
        // Going from 30 to 10 bytes leaves the start 6 bytes into its granule, and those 6 bytes
        // become addressable with it. The bound of n keeps the call from reaching past end_.
        FUZZ_UNPOISON(start, std::min<std::size_t>(n, 16));
    }
    placed_ = start;
    return start;
}

// ---------------------------------------------------------------------------

int choose_count(unsigned mode, unsigned value, int n) {
    switch (mode % 8) {
        case 0: return 0;
        case 1: return -1 - static_cast<int>(value % 4 == 3 ? INT_MAX - 1 : value);  // INT_MIN too
        case 2: return std::min(n, 1);
        // The count n itself is within reach: with n 4 and value 14 the remainder by 5 is 4.
        case 3: return n == 0 ? 0 : static_cast<int>(value % (n + 1));
        default: return n;  // the common case, half the inputs
    }
}

// The room is meant in units of the output, as run() multiplies it by the unit size. Zero and
// negative rooms are wanted inputs, so callers pass them on unchanged.
int choose_room(unsigned mode, unsigned value, int ample, int tight) {
    switch (mode % 8) {
        case 0: return 0;
        case 1: return -1 - static_cast<int>(value % 4 == 3 ? INT_MAX - 1 : value);
        case 2: return 1;
        case 3: return static_cast<int>(value % 64);
        // One unit less than the tight room, the room itself and one more: a tight room of 10
        // gives 9, 10 or 11. With a tight room of 0 the first becomes 0 rather than negative.
        case 4: return std::max(0, tight - 1 + static_cast<int>(value % 3));
        default: return ample;
    }
}

// ---------------------------------------------------------------------------

bool ref_is_big5(unsigned char lead, unsigned char trail) {
    const bool low = trail >= 0x40 && trail <= 0x7E, high = trail >= 0xA1 && trail <= 0xFE;
    // C6 is split: with a low trail it is Big5, while C6 A1 is left to the wider test of
    // ref_is_hkscs_range.
    if (lead == 0xC6) return low;
    // F9 D5 is the last Big5 pair of this row; F9 D6 already falls to the other class.
    if (lead == 0xF9) return low || (trail >= 0xA1 && trail <= 0xD5);
    if ((lead >= 0xA1 && lead <= 0xC5) || (lead >= 0xC9 && lead <= 0xF8)) return low || high;
    return false;
}

// This range takes in the Big5 pairs too, so it is meaningful only after ref_is_big5 has said no.
// It tests the bytes alone: a pair in range may still be one that the C library rejects.
bool ref_is_hkscs_range(unsigned char lead, unsigned char trail) {
    return lead >= 0x81 && lead <= 0xFE && ((trail >= 0x40 && trail <= 0x7F) || (trail >= 0xA1 && trail <= 0xFE));
}

// Splits the text without gaps or overlaps, in ascending positions: A4 40 41 FF gives a Big5 pair
// at 0, ASCII at 2 and an unclassified byte at 3. A count of zero or less gives no characters.
std::vector<Char> characters(const unsigned char* text, long n) {
    std::vector<Char> out;
    for (long i = 0; i < n;) {
        const unsigned char c = text[i];
        Char ch{i, 1, ref_none};
        // This default stands for a byte that begins no character, among them a lead byte at the
        // very end, which the tests of i + 1 < n keep from being paired with a byte outside the
        // text.
        if (c < 0x80) {
            ch.cls = ref_ascii;
        } else if (i + 1 < n && ref_is_big5(c, text[i + 1])) {
            ch = {i, 2, ref_big5};
        } else if (i + 1 < n && ref_is_hkscs_range(c, text[i + 1])) {
            ch = {i, 2, ref_hkscs};
        }
        out.push_back(ch);
        // A lead byte without a fitting trail moves on by one byte only, so 81 20 gives an
        // unclassified byte and then an ASCII space.
        i += ch.len;
    }
    return out;
}

// Row k has to be 0, 1 or 2, for ASCII, Big5 and HKSCS; it is not checked here.
const std::string& designation(int k) {
    static const std::string* rows[3] = {&lcbig5hk_test::ct_ascii, &lcbig5hk_test::ct_big5, &lcbig5hk_test::ct_hkscs};
    return *rows[k];
}

std::string valid_text(const std::string& bytes, bool ct_safe) {
    std::string out;
    for (const Char& c : characters(bytes)) {
        if (c.cls == ref_none) continue;
        // Only single ASCII bytes can be left out for Compound Text; pairs are kept whole.
        if (c.cls == ref_ascii && ct_safe && !is_ct_text_byte(bytes[c.pos])) continue;
        out.append(bytes, c.pos, c.len);
    }
    return out;
}

// ---------------------------------------------------------------------------

std::wstring wide_of_character(const std::string& mb) {
    wchar_t w[4];
    // Depends on the locale that setup() has put in place. Each call of mbstowcs starts in the
    // initial state, so characters converted one by one do not influence each other.
    const std::size_t n = std::mbstowcs(w, mb.c_str(), 4);
    if (n == static_cast<std::size_t>(-1)) return {};
    // mbstowcs stops at a null byte and returns 0, which would look like the empty result that
    // callers take for a rejected character.
    if (mb == std::string(1, '\0')) return std::wstring(1, L'\0');
    return std::wstring(w, n);
}

namespace {

const wchar_t special_wide[] = {
    0x00CA, 0x0304, 0x00EA, 0x030C,  // the halves of the composed pairs
    0xE0001, 0xE0041, 0xE007F,       // tag characters: no bytes at all
    0xD800, 0x110000, 0x7FFFFFFF,    // rejected
    0x0080, 0x00FF, 0x20AC, 0xFFFD, 0x4E00, 0x0000,
};

}  // namespace

// Takes three bytes at a time: the first selects the kind of character, the other two its value,
// and bytes lacking at the end read as 0. For 02 23 40 the kind is 2 and the lead is 81 + 23 = A4,
// so the result is the wide character of the pair A4 40.
std::wstring wide_from_bytes(const std::string& bytes) {
    std::wstring out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned char s = bytes[i];
        const unsigned char a = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const unsigned char b = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        switch (s % 8) {
            case 0: case 1: out.push_back(a & 0x7F); break;
            case 2: case 3: case 4: {
                const std::string pair{static_cast<char>(0x81 + a % 0x7E), static_cast<char>(b)};
                const std::wstring w = wide_of_character(pair);
                // A pair that the C library rejects is not lost but gives its raw number, which
                // can be a surrogate when a is D8 to DF.
                if (w.empty()) out.push_back(static_cast<wchar_t>(a << 8 | b));
                else out += w;
                break;
            }
            case 5: out.push_back(special_wide[a % (sizeof special_wide / sizeof *special_wide)]); break;
            // The cast comes before the shift because a << 24 would overflow an int for a of 80
            // and above. The bytes 06 00 20 give 0x20006; larger values of a go far beyond
            // Unicode.
            case 6: out.push_back(static_cast<wchar_t>(static_cast<std::uint32_t>(a) << 24 | b << 12 | s)); break;
            // Base letter and combining mark are picked independently, so all four combinations
            // occur.
            default: out.push_back(a % 2 ? 0x00CA : 0x00EA); out.push_back(b % 2 ? 0x0304 : 0x030C); break;
        }
    }
    return out;
}

// Filters the bytes first and then keeps a character only if it survives the way to wide and back.
std::wstring valid_wide_from_bytes(const std::string& bytes, bool ct_safe) {
    std::wstring out;
    const std::string text = valid_text(bytes, ct_safe);
    for (const Char& c : characters(text)) {
        const std::string mb = text.substr(c.pos, c.len);
        const std::wstring w = wide_of_character(mb);
        // Only characters whose bytes the C library writes back as they were:
        // a pair that shares its wide character with another pair comes back
        // as that other pair, which is not this text any more.
        if (w.empty() || lcbig5hk_test::to_multibyte(w) != mb) continue;
        out += w;
    }
    return out;
}

std::string multibyte_of(const std::wstring& wide) { return lcbig5hk_test::to_multibyte(wide); }

// ---------------------------------------------------------------------------

void setup() { lcbig5hk_test::setup_host_environment(); }
XLCd big5hk_lcd() { return lcbig5hk_test::big5hk_lcd(); }
XLCd two_code_set_lcd() {
    // The static keeps one pointer for the whole run, and converter() uses that pointer as part of
    // its key.
    static XLCd lcd = lcbig5hk_test::two_code_set_lcd();
    return lcd;
}

// Returns a shared converter, which callers must not close: later inputs get the same one. The
// type names are stored as strings, so equal names match whatever their addresses.
XlcConv converter(XLCd lcd, const char* from_type, const char* to_type) {
    // Never destroyed: the converters stay open to the end of the process.
    static auto* open = new std::map<std::tuple<XLCd, std::string, std::string>, XlcConv>;
    // The lookup inserts a null entry for a new key, and the next line fills it through this
    // reference.
    XlcConv& conv = (*open)[{lcd, from_type, to_type}];
    if (conv == nullptr) conv = _XlcOpenConverter(lcd, from_type, lcd, to_type);
    FUZZ_CHECK(conv != nullptr, "no converter %s -> %s", from_type, to_type);
    return conv;
}

// Gives null when the locale has no code set k, so check_run can handle the locale with fewer
// sets. Only the first charset of the set is looked at, and k must not be negative.
XlcCharSet code_set_charset(XLCd lcd, int k) {
    XLCdGenericPart* gen = XLC_GENERIC_PART(lcd);
    return k < gen->codeset_num ? gen->codeset_list[k]->charset_list[0] : nullptr;
}

// The two choices are independent: the low two bits select the smaller locale only when both are
// set, and the bit of value 4 turns the last field from 1 to 0. Flags of 7 do both.
Database choose_database(unsigned flags) {
    const bool full = flags % 4 != 3;
    return {full ? big5hk_lcd() : two_code_set_lcd(), full, flags & 4 ? 0 : 1};
}

void check_run(XLCd lcd, const std::string& bytes, XlcCharSet charset) {
    // The class of a character serves as the index of its code set, so a run that mixes ASCII with
    // pairs fails at the first character of another set.
    for (const Char& ch : characters(bytes))
        FUZZ_CHECK(code_set_charset(lcd, ch.cls) == charset, "a class %d character in the run %s of %s", ch.cls,
                   hex(bytes).c_str(), charset ? charset->name : "(null)");
}

// ---------------------------------------------------------------------------

namespace {

// Fills the output room before a call, so that run() can see changes beyond the output cursor.
constexpr unsigned char canary = 0xA5;
// A value that is compared but not dereferenced. It tells a charset argument left alone from one
// set to null.
XlcCharSet const marker = reinterpret_cast<XlcCharSet>(static_cast<std::uintptr_t>(0x5a5a5a50));

// Input and output have slots of their own, so placing one does not disturb the other. Both are
// mapped once and reused by each call.
GuardedSlot& input_slot() {
    static GuardedSlot slot(1 << 20);
    return slot;
}
GuardedSlot& output_slot() {
    static GuardedSlot slot(1 << 23);
    return slot;
}

}  // namespace

// Makes one call on guarded copies of the input and output and checks the rules that hold for any
// converter before storing the results in c. The buffers follow in_units and room, with negative
// values taken as 0, while the converter itself gets from_left and room as they are.
void run(XlcConv conv, Call* c) {
    const std::size_t in_bytes = static_cast<std::size_t>(std::max(c->in_units, 0)) * c->in_unit;
    const std::size_t out_bytes = static_cast<std::size_t>(std::max(c->room, 0)) * c->out_unit;
    unsigned char* in = input_slot().place(in_bytes);
    if (in_bytes) std::memcpy(in, c->input, in_bytes);
    unsigned char* out = output_slot().place(out_bytes);
    std::memset(out, canary, out_bytes);

    XPointer from = reinterpret_cast<XPointer>(in);
    // The count-only pass gets a null cursor but still the real room, so it can stop where the
    // writing pass would.
    XPointer to = c->null_output ? nullptr : reinterpret_cast<XPointer>(out);
    // The converter changes these copies; the values in c stay as given, for the comparisons
    // below.
    int from_left = c->from_left, to_left = c->room;
    XlcCharSet charset = marker;
    XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
    c->ret = _XlcConvert(conv, &from, &from_left, &to, &to_left, c->num_args > 0 ? args : nullptr, c->num_args);

    const long moved_in = reinterpret_cast<unsigned char*>(from) - in;
    FUZZ_CHECK(c->ret >= -1, "result %d", c->ret);
    // The cursor has to move forward by whole units within the input: with units of 4 bytes a move
    // of 6 is refused.
    FUZZ_CHECK(moved_in >= 0 && moved_in % static_cast<long>(c->in_unit) == 0 &&
                   moved_in <= static_cast<long>(in_bytes),
               "input cursor moved by %ld bytes of %zu", moved_in, in_bytes);
    c->consumed = moved_in / static_cast<long>(c->in_unit);
    c->from_left_after = from_left;
    c->to_left_after = to_left;
    c->charset = charset;
    c->charset_written = charset != marker;
    if (c->null_output) {
        FUZZ_CHECK(to == nullptr, "the count-only pass moved the null output cursor");
        c->produced = 0;
    } else {
        const long moved_out = reinterpret_cast<unsigned char*>(to) - out;
        FUZZ_CHECK(moved_out >= 0 && moved_out % static_cast<long>(c->out_unit) == 0 &&
                       moved_out <= static_cast<long>(out_bytes),
                   "output cursor moved by %ld bytes of a room of %zu", moved_out, out_bytes);
        c->produced = moved_out / static_cast<long>(c->out_unit);
    }
    if (c->num_args == 0) FUZZ_CHECK(!c->charset_written, "args written with num_args 0");

    // A count of zero or less must leave cursors and counts alone. What the call returns then is
    // left to the callers to check.
    if (c->from_left <= 0) {
        FUZZ_CHECK(c->consumed == 0 && c->produced == 0 && from_left == c->from_left && to_left == c->room,
                   "an input count of %d changed something: consumed %ld produced %ld counts %d %d", c->from_left,
                   c->consumed, c->produced, from_left, to_left);
    }
    if (c->ret >= 0) {
        FUZZ_CHECK(from_left == c->from_left - c->consumed, "consumed %ld but the count went from %d to %d",
                   c->consumed, c->from_left, from_left);
        if (!c->null_output)
            FUZZ_CHECK(to_left == c->room - c->produced, "wrote %ld units but the room went from %d to %d",
                       c->produced, c->room, to_left);
        else
            FUZZ_CHECK(to_left <= std::max(c->room, 0) || to_left == c->room, "the count-only pass grew the room");
    } else {
        // Failure is all or nothing: even a call that had got through some characters must put
        // back its cursors and counts. With produced at 0 the canary loop below then covers the
        // whole room.
        FUZZ_CHECK(c->consumed == 0 && c->produced == 0 && from_left == c->from_left && to_left == c->room,
                   "a failed call moved something: consumed %ld produced %ld counts %d->%d %d->%d", c->consumed,
                   c->produced, c->from_left, from_left, c->room, to_left);
        FUZZ_CHECK(!c->charset_written, "a failed call stored a charset");
    }

    // Nothing past the output cursor; nothing at all when the call failed.
    for (std::size_t i = static_cast<std::size_t>(c->produced) * c->out_unit; i < out_bytes; ++i)
        FUZZ_CHECK(out[i] == canary, "output byte %zu of %zu written past the cursor (%ld units, result %d)", i,
                   out_bytes, c->produced, c->ret);
    // The output is copied out because the next call reuses the slot. After a failed or count-only
    // call bytes and wide are not filled.
    if (!c->null_output && c->produced > 0) {
        if (c->out_unit == 1) c->bytes.assign(reinterpret_cast<char*>(out), c->produced);
        else c->wide.assign(reinterpret_cast<wchar_t*>(out), c->produced);
    }
}

Call call_bytes(XlcConv conv, const std::string& in, int from_left, int room, int num_args) {
    Call c = prepared_call(in, from_left, room);
    c.num_args = num_args;
    run(conv, &c);
    return c;
}

Call call_wide_in(XlcConv conv, const std::wstring& in, int from_left, int room, int num_args) {
    Call c = prepared_call(in, from_left, room);
    c.num_args = num_args;
    run(conv, &c);
    return c;
}

Call call_wide_out(XlcConv conv, const std::string& in, int from_left, int room) {
    Call c = prepared_call(in, from_left, room);
    // Has to be set before run(), which sizes the room by it and then fills wide instead of bytes;
    // the room now counts wide characters.
    c.out_unit = sizeof(wchar_t);
    run(conv, &c);
    return c;
}

namespace {

template <typename Text, typename Out, typename CallFn>
Out convert_all(const Text& in, CallFn call_fn, std::vector<XlcCharSet>* charsets, std::vector<std::string>* pieces) {
    Out out;
    Text rest = in;
    // Ends because each call has to consume at least one unit. The room must therefore hold the
    // widest output of one character, or the check reports a call without progress.
    while (!rest.empty()) {
        Call c = call_fn(rest);
        FUZZ_CHECK(c.ret >= 0 && c.consumed > 0, "a call with %zu units left made no progress (result %d)",
                   rest.size(), c.ret);
        // Decided at compile time, since a byte string cannot take c.wide nor a wide one c.bytes.
        // Pieces are collected for byte output only.
        if constexpr (sizeof(typename Out::value_type) == 1) {
            out += c.bytes;
            if (pieces) pieces->push_back(c.bytes);
        } else {
            out += c.wide;
        }
        // The entries of charsets and pieces match by index, one for each call. A call that stored
        // no charset leaves the marker value here.
        if (charsets) charsets->push_back(c.charset);
        rest.erase(0, c.consumed);
    }
    return out;
}

}  // namespace

std::string convert_all_bytes(XlcConv conv, const std::string& in, int room, std::vector<XlcCharSet>* charsets,
                              std::vector<std::string>* pieces) {
    // The charset argument is passed only when the caller collects charsets, so the two uses cover
    // both num_args 0 and 1.
    return convert_all<std::string, std::string>(
        in, [&](const std::string& r) { return call_bytes(conv, r, static_cast<int>(r.size()), room, charsets ? 1 : 0); },
        charsets, pieces);
}

std::string convert_all_wide_in(XlcConv conv, const std::wstring& in, int room, std::vector<XlcCharSet>* charsets,
                                std::vector<std::string>* pieces) {
    return convert_all<std::wstring, std::string>(
        in, [&](const std::wstring& r) { return call_wide_in(conv, r, static_cast<int>(r.size()), room, charsets ? 1 : 0); },
        charsets, pieces);
}

std::wstring convert_all_wide_out(XlcConv conv, const std::string& in, int room) {
    return convert_all<std::string, std::wstring>(
        in, [&](const std::string& r) { return call_wide_out(conv, r, static_cast<int>(r.size()), room); }, nullptr,
        nullptr);
}

// ---------------------------------------------------------------------------

int ample_room(decoder d, int n) {
    const int m = std::max(n, 0);
    return (d == decoder::wide ? m : d == decoder::utf8 ? 12 * m : 2 * m) + 16;
}

// The room from which on a decoder may no longer fail, in units of its output.
int widest_character(decoder d) { return d == decoder::utf8 ? 12 : 2; }

// Holds for any room. A negative count is accepted with whatever result run() lets pass; a
// positive one must bring progress or fail with too little room.
void check_decoder_call(const Call& c, decoder d) {
    if (c.from_left == 0) FUZZ_CHECK(c.ret == 0, "an input count of 0 returned %d", c.ret);
    if (c.from_left <= 0) return;
    FUZZ_CHECK(c.ret == -1 || c.consumed > 0, "result %d with nothing consumed of %d bytes", c.ret, c.from_left);
    FUZZ_CHECK(c.ret != -1 || c.room < widest_character(d),
               "failed with a room of %d, enough for any character (%d bytes given)", c.room, c.from_left);
}

DecoderInput read_decoder_input(Input& input) {
    const unsigned count_mode = input.byte(), count_value = input.byte();
    // The braces fix the order of evaluation from left to right, so the two room bytes are read
    // before rest() takes the text. The last two fields depend on the text and are filled in
    // below.
    DecoderInput in{input.byte(), input.byte(), input.rest(), 0, 0};
    in.n = static_cast<int>(in.text.size());
    in.given = choose_count(count_mode, count_value, in.n);
    return in;
}

// With ample room the call must not stop early, so bytes it cannot decode have to be consumed and
// counted too. For a negative count nothing may be consumed.
void check_ample_decoder_call(const Call& full, decoder d, int given) {
    check_decoder_call(full, d);
    FUZZ_CHECK(full.ret >= 0 && full.consumed == std::max(given, 0), "ample room: result %d, consumed %ld of %d",
               full.ret, full.consumed, given);
}

// Makes the same call twice, writing and then counting only, and returns the writing one. full has
// to be the result for the same text and count with ample room, as it serves as the reference for
// the prefix.
Call check_room_calls(XlcConv conv, decoder d, const std::string& text, int given, int room, const Call& full) {
    const Call w = call_bytes(conv, text, given, room);
    check_decoder_call(w, d);
    Call c = prepared_call(text, given, room);
    c.null_output = true;
    run(conv, &c);
    check_decoder_call(c, d);
    // Bytes left for lack of room are part of the result, so it cannot be smaller than their
    // number.
    FUZZ_CHECK(w.ret == -1 || w.ret >= w.from_left_after, "result %d with %d bytes left", w.ret, w.from_left_after);
    FUZZ_CHECK(w.consumed <= full.consumed, "consumed more with less room");
    // Enough room means the produced size of the full call, not the ample room: a decoder that
    // asks for more than it writes fails here.
    if (room >= full.produced)
        FUZZ_CHECK(w.consumed == full.consumed && w.ret == full.ret, "room %d is enough but the call differs", room);
    FUZZ_CHECK(full.bytes.compare(0, w.bytes.size(), w.bytes) == 0, "room %d gave %s, ample room %s", room,
               hex(w.bytes).c_str(), hex(full.bytes).c_str());
    // The count-only pass counts what the writing pass wrote (so the checks
    // on the writing pass hold for it too).
    FUZZ_CHECK(c.ret == w.ret && c.consumed == w.consumed && c.from_left_after == w.from_left_after &&
                   c.to_left_after == w.to_left_after,
               "the count-only pass differs: result %d/%d consumed %ld/%ld room %d/%d", c.ret, w.ret, c.consumed,
               w.consumed, c.to_left_after, w.to_left_after);
    return w;
}

bool is_valid_utf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        // Leads C0, C1 and F5 to FF as well as stray continuation bytes get length 0. A sequence
        // cut off at the end is refused before its bytes are read.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > n) return false;
        // The mask keeps the lead's payload bits. E2 82 AC has length 3 and mask 0F, so the value
        // goes from 2 over 82 to 20AC.
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // The least value for each length, with the length as index: E0 80 80 decodes to 0, below
        // 800, and is refused as overlong.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Meant for well-formed text. C2 is not a continuation byte, so finding it at any position means a
// lead; followed by 80 to 9F it encodes U+0080 to U+009F. DEL, 7F, passes.
bool utf8_holds_only_text_controls(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 && c != 0x09 && c != 0x0A) return false;
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return false;
    }
    return true;
}

namespace {

// Pieces of multibyte text that the mapping is particular about.
const char* const multibyte_pieces[] = {
    "\x88\x62", "\x88\x64", "\x88\xA3", "\x88\xA5",  // two wide characters each
    "\x88\x66", "\x88\xA7",                          // U+00CA, U+00EA alone
    "A", "\n", "\xA4\x40", "\xF9\xD6", "\x87\x40", "\xFE\xFE", "\xC6\xA1", "\x9E\xE5",
    "\x80",                                          // U+0080 in the C library
    "\xFF", "\x81", "\xA1\x7F", "\xA4", "\x81\x40",  // bytes that begin no character
};

// The well-formed UTF-8 in `bytes`, each byte that begins no well-formed
// sequence dropped alone and counted.
std::string well_formed_part(const std::string& bytes, long* bad) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // Tries lengths 1 to 4 and takes the first that is valid, which is one character. In E2 82
        // 41 no length fits at E2 or at 82, so both are counted and only 41 is kept.
        std::size_t length = 1;
        while (length <= 4 && !(i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length)))) ++length;
        if (length > 4) {
            ++*bad;
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}

}  // namespace

// Kinds are told apart by address, so the harness's own objects have to be passed, not copies. The
// result is a byte string for each kind; wide text comes as the bytes of its wide characters, and
// style has no effect on it.
std::string text_of_kind(const TextKind& kind, const std::string& bytes, unsigned style) {
    const bool raw = style % 2 == 0;
    if (&kind == &lcbig5hk_test::wide_kind) return lcbig5hk_test::bytes_of(wide_from_bytes(bytes));
    if (&kind == &lcbig5hk_test::utf8_kind) {
        if (raw) return bytes;
        // wide_from_bytes writes values no character has too: their
        // "UTF-8" is bytes that begin no well-formed sequence.
        return lcbig5hk_test::utf8_of(wide_from_bytes(bytes));
    }
    if (&kind == &lcbig5hk_test::latin1_kind || raw) return bytes;
    std::string out;
    // The table has 20 pieces, so remainders 0 to 19 select a piece and 20 to 30 keep the byte
    // itself: 41 has remainder 1 and gives 88 64, while 54 has remainder 20 and stays T. Remainder
    // 31 adds a null byte, which a C string in the table could not carry.
    constexpr unsigned pieces = sizeof multibyte_pieces / sizeof *multibyte_pieces;
    for (unsigned char b : bytes) {
        if (b % 32 < pieces) out += multibyte_pieces[b % 32];
        else if (b % 32 == 31) out += '\0';
        else out += static_cast<char>(b);
    }
    return out;
}

std::string one_mapping_expected(const std::string& text, const TextKind& from, const TextKind& to, long* dropped) {
    long bad = 0;
    // The reference sees only the well-formed part of UTF-8, and the bytes cut out are added to
    // its count, so dropped has to be set by the caller beforehand.
    const std::string clean = &from == &lcbig5hk_test::utf8_kind ? well_formed_part(text, &bad) : text;
    const std::string out = lcbig5hk_test::one_mapping_reference(clean, from, to, dropped);
    *dropped += bad;
    return out;
}

Call one_mapping_call(XlcConv conv, const TextKind& from, const TextKind& to, const std::string& text, int given,
                      int room) {
    Call c;
    // Only borrowed: the returned Call may outlive the text, so its input must not be read
    // afterwards.
    c.input = text.data();
    // When given is smaller than the text, the buffer holds just that many units, and reading one
    // more runs into the guard page.
    c.in_units = std::min<int>(std::max(given, 0), static_cast<int>(text.size() / from.unit));
    c.from_left = given;
    c.room = room;
    c.in_unit = from.unit;
    c.out_unit = to.unit;
    run(conv, &c);
    // Wide output is stored as bytes too, so that callers compare every kind in the same form.
    if (to.unit != 1) c.bytes = lcbig5hk_test::bytes_of(c.wide);
    return c;
}

void check_one_mapping(const TextKind& from, const TextKind& to, Input& input) {
    const unsigned style = input.byte(), count_mode = input.byte(), count_value = input.byte(),
                   room_mode = input.byte(), room_value = input.byte();
    const std::string text = text_of_kind(from, input.rest(), style);
    XlcConv conv = converter(big5hk_lcd(), from.xlc_name, to.xlc_name);
    const int n = static_cast<int>(text.size() / from.unit);
    const int given = choose_count(count_mode, count_value, n);
    // The first units of the text as bytes, cut at a unit boundary; a negative count gives an
    // empty string.
    auto first = [&](long units) { return text.substr(0, static_cast<std::size_t>(std::max(units, 0L)) * from.unit); };
    long dropped = 0;
    const std::string expected = one_mapping_expected(first(given), from, to, &dropped);
    const int full = static_cast<int>(expected.size() / to.unit);
    // The room of the output of one character at its widest: a composed
    // pair (two wide characters, U+00CA U+0304 in four bytes of UTF-8), a
    // character beyond U+FFFF in UTF-8.
    const int widest = &to == &lcbig5hk_test::utf8_kind ? 4 : &to == &lcbig5hk_test::latin1_kind ? 1 : 2;

    // The room is exactly the size of the expected output, so a converter that wants spare room
    // fails here.
    const Call whole = one_mapping_call(conv, from, to, text, given, full);
    if (given <= 0) {
        FUZZ_CHECK(whole.ret == 0, "an input count of %d returned %d", given, whole.ret);
        return;
    }
    FUZZ_CHECK(whole.ret == dropped && whole.consumed == given && whole.bytes == expected,
               "room %d for all of %d units: result %d (iconv drops %ld), consumed %ld,\n  output   %s\n  expected %s",
               full, given, whole.ret, dropped, whole.consumed, hex(whole.bytes).c_str(), hex(expected).c_str());

    // Mode 4 tries one unit less than the output, its exact size and one more.
    const int room = choose_room(room_mode, room_value, full + 2, full);
    const Call part = one_mapping_call(conv, from, to, text, given, room);
    if (part.ret == -1) {
        // Both conditions are needed: a room that holds any single character must give progress,
        // and so must one that holds the whole output, however small. Text that gives no output at
        // all thus cannot fail.
        FUZZ_CHECK(room < widest && full > std::max(room, 0), "failed with a room of %d (the output takes %d)", room,
                   full);
    } else {
        FUZZ_CHECK(part.consumed > 0, "result %d with nothing consumed", part.ret);
        // The reference is taken again for the consumed part alone. The result counts only what
        // was dropped there; unlike in the Compound Text decoders, units left unread are not
        // included.
        long dropped_here = 0;
        const std::string here = one_mapping_expected(first(part.consumed), from, to, &dropped_here);
        FUZZ_CHECK(part.bytes == here && part.ret == dropped_here,
                   "room %d, consumed %ld of %d: result %d (iconv drops %ld),\n  output   %s\n  expected %s", room,
                   part.consumed, given, part.ret, dropped_here, hex(part.bytes).c_str(), hex(here).c_str());
        FUZZ_CHECK(expected.compare(0, part.bytes.size(), part.bytes) == 0, "room %d: not a prefix of the output",
                   room);
        if (room >= full) FUZZ_CHECK(part.consumed == given, "room %d holds all %d, consumed %ld", room, full,
                                     part.consumed);
    }

    // Call after call with a small room.
    const int small = widest + static_cast<int>(room_value % 5);
    std::string all;
    long skipped = 0;
    for (long at = 0; at < given;) {
        // Each call starts afresh at the unit where the last one stopped, with just the rest of
        // the count.
        const Call c = one_mapping_call(conv, from, to, text.substr(at * from.unit), static_cast<int>(given - at), small);
        FUZZ_CHECK(c.ret >= 0 && c.consumed > 0, "room %d, %ld units left: result %d, consumed %ld", small,
                   given - at, c.ret, c.consumed);
        all += c.bytes;
        skipped += c.ret;
        at += c.consumed;
    }
    // The sum over the calls has to match the single call, so nothing may be counted twice or lost
    // where one call ends and the next begins.
    FUZZ_CHECK(all == expected && skipped == dropped,
               "calls with room %d: skipped %ld (iconv drops %ld)\n  output   %s\n  expected %s", small, skipped,
               dropped, hex(all).c_str(), hex(expected).c_str());
}

std::string hex(const std::string& bytes) { return lcbig5hk_test::to_hex(bytes); }

std::string hex(const std::wstring& wide) {
    std::string out;
    char buf[16];
    for (wchar_t w : wide) {
        // The space goes in front of each number but the first. The cast prints a negative wide
        // character as eight digits, which fit the buffer.
        std::snprintf(buf, sizeof buf, out.empty() ? "%04X" : " %04X", static_cast<unsigned>(w));
        out += buf;
    }
    return out;
}

}  // namespace fuzz

// Before the first input: the locale, libX11's database and the module, so
// that the module is loaded (and its coverage known) before fuzzing starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The environment has to be set up before the locales are created in it.
    fuzz::setup();
    fuzz::big5hk_lcd();
    fuzz::two_code_set_lcd();
    return 0;
}
