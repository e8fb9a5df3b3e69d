// The fast paths' window passes, compiled once per instruction set:
// fastpath.cpp includes this file inside a namespace that defines
// FP_TARGET (the attribute of that instruction set's functions), the type
// window_bytes and its operations, and exact_stores: whether store_first
// writes exactly its n bytes (with a byte mask) or blends the window with
// the room's own bytes (a load of the room, which waits for the previous
// run's store to it).  Nothing else may include it.
//
// Every load reads 32 bytes that lie inside the input, every store writes 32
// bytes inside the room; a store of a run shorter than the window writes the
// room's own bytes back behind it, so the room past the output cursor keeps
// its values.  Whatever a window does not settle goes to the plain loop,
// from a place where the plain loop, starting afresh, does exactly what it
// would have done coming from the start of the call.

// ---------------------------------------------------------------------------
// Byte tests on vectors of either size (GCC vector types): all-ones bytes
// where the test holds.

// Bytes within lo..hi (unsigned): x - lo wraps above hi - lo for every byte outside.
template <typename V>
FP_TARGET FP_INLINE V bytes_within(V v, unsigned char lo, unsigned char hi) {
    return reinterpret_cast<V>(V(v - lo) <= static_cast<unsigned char>(hi - lo));
}

// Both bytes of each pair (lead at the even offset) where the lead passes
// lead_ok and the trail passes trail_ok.
template <typename V>
FP_TARGET FP_INLINE V pairs_where(V lead_ok, V trail_ok) {
    using words = typename words_of<V>::type;
    const words pair = (reinterpret_cast<words>(lead_ok) & 0x00FF) & (reinterpret_cast<words>(trail_ok) >> 8);
    return reinterpret_cast<V>(pair | (pair << 8));
}

// The rule that holds for nearly every Big5 pair: lead A1-C5 or C9-F8,
// trail 40-7E or A1-FE.  Leads C6 and F9 take narrower trails and fail.
template <typename V>
FP_TARGET FP_INLINE V common_big5_bytes(V v) {
    return pairs_where(bytes_within(v, 0xA1, 0xC5) | bytes_within(v, 0xC9, 0xF8),
                       bytes_within(v, 0x40, 0x7E) | bytes_within(v, 0xA1, 0xFE));
}

// The lead bytes and the trail bytes of that rule, each on its own: a pair
// of the common form starts at any byte whose lead bit and next trail bit
// are set, at even and odd offsets alike.
template <typename V>
FP_TARGET FP_INLINE V common_big5_lead_bytes(V v) {
    return bytes_within(v, 0xA1, 0xC5) | bytes_within(v, 0xC9, 0xF8);
}
template <typename V>
FP_TARGET FP_INLINE V common_big5_trail_bytes(V v) {
    return bytes_within(v, 0x40, 0x7E) | bytes_within(v, 0xA1, 0xFE);
}

// isbig5hk: lead 81-FE, trail 40-7F or A1-FE.
template <typename V>
FP_TARGET FP_INLINE V big5hk_pair_bytes(V v) {
    return pairs_where(bytes_within(v, 0x81, 0xFE), bytes_within(v, 0x40, 0x7F) | bytes_within(v, 0xA1, 0xFE));
}

// Both bytes of the pairs whose lead is C6 or F9.
template <typename V>
FP_TARGET FP_INLINE V c6_f9_lead_bytes(V v) {
    return pairs_where(reinterpret_cast<V>(v == 0xC6) | reinterpret_cast<V>(v == 0xF9), ~V{});
}

// Compound Text's text bytes: TAB, LF and 20-7F.
template <typename V>
FP_TARGET FP_INLINE V text_bytes(V v) {
    return bytes_within(v, 0x20, 0x7F) | reinterpret_cast<V>(v == 0x09) | reinterpret_cast<V>(v == 0x0A);
}

// The tests, as types that the passes name: bits<common_big5_test>(v).
struct high_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return v; }
};
struct common_big5_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return common_big5_bytes(v); }
};
struct common_big5_lead_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return common_big5_lead_bytes(v); }
};
struct common_big5_trail_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return common_big5_trail_bytes(v); }
};
struct big5hk_pair_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return big5hk_pair_bytes(v); }
};
struct text_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return text_bytes(v); }
};
struct c6_f9_lead_test {
    template <typename V> FP_TARGET FP_INLINE V operator()(V v) const { return c6_f9_lead_bytes(v); }
};

// ---------------------------------------------------------------------------
// The passes.

// The bytes of window v that continue a run of class k where they stand
// (one bit per byte): ASCII bytes; Big5 pairs of the common form; HKSCS
// pairs with leads other than C6 and F9 (whose pairs may be of either
// class).  A pair that fails is looked at on its own.
FP_TARGET FP_INLINE std::uint32_t run_bytes(window_bytes v, char_class k) {
    if (k == class_ascii) return ~bits<high_test>(v);
    const std::uint32_t big5 = bits<common_big5_test>(v);
    if (k == class_big5) return big5;
    return bits<big5hk_pair_test>(v) & ~big5 & ~bits<c6_f9_lead_test>(v);
}

// The class of the run that starts at p (2 bytes readable).
FP_TARGET FP_INLINE char_class run_class(const unsigned char* p) {
    return p[0] < 0x80 ? class_ascii : classify_pair(p[0], p[1]);
}

// The bytes of the run of class k at p when it is one character long (the
// next character is of another class), 0 otherwise: p[0..3] readable.  A
// run of one character, the most common kind in text that mixes Big5 and
// HKSCS closely, needs no window.
FP_TARGET FP_INLINE long one_character_run(const unsigned char* p, char_class k) {
    const long bytes = class_bytes(k);
    const char_class second = run_class(p + bytes);
    return second != k && second != class_unconvertible ? bytes : 0;
}

// A run settled in the window at p (the caller stores it from a load of
// its own, which keeps the vector out of the struct and the stack aligned
// as it is): its class k and length n, ended inside
// the window by a character of another class; n = 0 where the window does
// not settle it (a run that fills the window, a pair of lead C6 or F9, a
// byte that is no character).  p[0..32] readable.  The class of an ASCII
// byte or a common Big5 pair, at any offset, comes from the window's bits;
// other pairs are classified on their own.  Most runs of real text end
// inside their first window.
struct window_run {
    char_class k;
    long n;
};

FP_TARGET FP_INLINE window_run first_window_run(const unsigned char* p) {
    const window_bytes v = load(p);
    const std::uint32_t high = bits<high_test>(v);
    const std::uint32_t big5_starts = bits<common_big5_lead_test>(v) & bits<common_big5_trail_test>(v) >> 1;
    const std::uint32_t big5_leads = big5_starts & even_bytes, big5 = big5_leads | big5_leads << 1;
    const auto class_at = [&](long i) {
        return (high >> i & 1) == 0 ? class_ascii : (big5_starts >> i & 1) != 0 ? class_big5 : classify_pair(p[i], p[i + 1]);
    };
    const char_class k = class_at(0);
    std::uint32_t stops = high;
    if (k == class_big5) stops = ~big5 & even_bytes;
    else if (k != class_ascii) stops = ~(bits<big5hk_pair_test>(v) & ~big5 & ~bits<c6_f9_lead_test>(v)) & even_bytes;
    const long n = stops == 0 ? window : __builtin_ctz(stops);  // 30 at most for pairs
    const char_class c = n == window ? k : class_at(n);
    const bool settled = c != k && c != class_unconvertible && k != class_unconvertible;
    return {k, settled ? n : 0};
}

// The designation of class k at out, exactly its bytes: with exact stores
// one store of its window (no branch on its length), else put_designation.
FP_TARGET FP_INLINE long store_designation(unsigned char* out, char_class k) {
    if (!exact_stores) return put_designation(out, k);
    const long d = ct_designation_length[k];
    store_first(out, load(designation_windows[k]), d);
    return d;
}

// How far a run's passes got: `done` bytes of the run copied, and whether
// the run ended there (at a character of another class).
struct run_progress {
    long done;
    bool ended;
};

// Copies the run of class k at in (its first character is of class k) to
// out, window by window while the input has a byte beyond the window and
// the room holds the window: left > 3 and room >= 2 on entry.  A window
// ends at the first byte (ASCII runs) or even offset (pairs) that run_bytes
// does not pass; the character there, classified on its own, ends the run,
// goes on with it (a pair of lead C6 or F9), or is no character, which
// leaves the rest to the plain loop (which would skip the byte and go on).
FP_TARGET FP_INLINE run_progress take_run(const unsigned char* in, long left, unsigned char* out, long room,
                                          char_class k) {
    const long bytes = class_bytes(k);
    // With exact stores, the caller's first window (or the encoder's
    // blocks) has already settled such a run.
    if (!exact_stores && one_character_run(in, k) != 0) {
        out[0] = in[0];
        if (bytes == 2) out[1] = in[1];
        return {bytes, true};
    }
    const std::uint32_t starts = k == class_ascii ? ~0u : even_bytes;
    long done = 0;
    while (left - done > window && room - done >= window) {
        const window_bytes v = load(in + done);
        const std::uint32_t stops = ~run_bytes(v, k) & starts;
        if (stops == 0) {
            store(out + done, v);
            done += window;
            continue;
        }
        const long n = __builtin_ctz(stops);
        const char_class c = run_class(in + done + n);  // in[done + 32] at most
        if (c == class_unconvertible) break;
        const long end = c == k ? n + bytes : n;  // n <= 30 for pairs
        store_first(out + done, v, end);
        done += end;
        if (c != k) return {done, true};
    }
    return {done, false};
}

// Length of the text of one of the module's Compound Text runs, of
// designation row `row`, that starts at p: ASCII text bytes, or pairs that
// pass isbig5hk, up to the first byte that is neither; 32 where they fill
// the window.  The caller checks what ends them.
FP_TARGET FP_INLINE long window_ct_text(window_bytes v, int row) {
    if (row == 0) {
        const std::uint32_t text = bits<text_test>(v);
        return text == ~0u ? window : __builtin_ctz(~text);
    }
    const std::uint32_t ascii_at_even = ~bits<high_test>(v) & even_bytes;
    const long n = ascii_at_even == 0 ? window : __builtin_ctz(ascii_at_even);
    const std::uint32_t run = first_bits(n);
    return (bits<big5hk_pair_test>(v) & run) == run ? n : -1;
}

// Row of the module's designation at the start of the window, num_ct_data
// for none.
FP_TARGET FP_INLINE int window_designation(window_bytes v) {
    for (int row = 0; row < num_ct_data; ++row) {
        const std::uint32_t all = first_bits(ct_designation_length[row]);
        if ((equal_bits(v, designation_windows[row]) & all) == all) return row;
    }
    return num_ct_data;
}

// "multiByte" to "charSet": one run per call.  What the windows leave of
// the run goes to the plain loop from where they stopped when a character
// of the run's class stands there (the plain loop then goes on with the same
// run), from the start of the call otherwise.
//
// The entries have checked num_args >= 1, and the plain loop reads it only
// as a count above zero: these passes take no num_args and give it 1.  With
// six arguments, all in registers, a pass needs no frame pointer to reach a
// seventh on the stack, nor, with it, the stack realigned for its vectors.
FP_TARGET __attribute__((noinline)) int mbstocs_windows(XlcConv conv, XPointer* from, int* from_left, XPointer* to,
                                                        int* to_left, XPointer* args) {
    constexpr int num_args = 1;
    const long left = *from_left, room = *to_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    const char_class k = run_class(in);
    if (k == class_unconvertible) return big5hk_mbstocs(conv, from, from_left, to, to_left, args, num_args);
    const run_progress run = take_run(in, left, out, room, k);
    if (!run.ended && (run.done == 0 || classify_at(in + run.done, left - run.done) != k))
        return big5hk_mbstocs(conv, from, from_left, to, to_left, args, num_args);
    *from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + run.done));
    *from_left = static_cast<int>(left - run.done);
    *to = reinterpret_cast<XPointer>(out + run.done);
    *to_left = static_cast<int>(room - run.done);
    *reinterpret_cast<XlcCharSet*>(args[0]) = converter_charsets(conv)[k];
    if (run.ended) return 0;
    // The rest of the run; -1 (not one pair more fits) changes nothing, and
    // the call from the start stops there too.
    return std::max(big5hk_mbstocs(conv, from, from_left, to, to_left, args, num_args), 0);
}

// With exact stores, a run that ends inside its first window.  Most runs of
// real text are an ASCII run that a common Big5 pair ends, or a run of
// common Big5 pairs that an ASCII byte ends: their end comes from the high
// bits alone (the first high byte; the first ASCII byte at an even offset),
// the pairs are checked beside it, so the cursors that the next call waits
// for wait on a short chain.  Every other run that ends inside the window
// first_window_run settles; the rest goes to the window passes.  Not
// inlined: its register saves would fall on the short calls too, which the
// entry sends to the plain loop.
FP_TARGET __attribute__((noinline)) int mbstocs_first_window(XlcConv conv, XPointer* from, int* from_left,
                                                             XPointer* to, int* to_left, XPointer* args) {
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const window_bytes v = load(in);
    const std::uint32_t high = bits<high_test>(v);
    const std::uint32_t big5_starts = bits<common_big5_lead_test>(v) & bits<common_big5_trail_test>(v) >> 1;
    std::uint32_t n = 0;
    char_class k = class_ascii;
    bool settled = false;
    if ((high & 1) == 0) {
        n = high == 0 ? window : __builtin_ctz(high);
        settled = n < window && (big5_starts >> n & 1) != 0;
    } else if ((big5_starts & 1) != 0) {
        const std::uint32_t ascii_at_even = ~high & even_bytes;
        n = ascii_at_even == 0 ? window : __builtin_ctz(ascii_at_even);
        k = class_big5;
        settled = n < window && (~big5_starts & even_bytes & first_bits(n)) == 0;
    }
    if (!settled) {
        const window_run r = first_window_run(in);
        if (r.n == 0) return mbstocs_windows(conv, from, from_left, to, to_left, args);
        n = r.n;
        k = r.k;
    }
    store_first(reinterpret_cast<unsigned char*>(*to), v, n);
    *from += n, *from_left -= static_cast<int>(n), *to += n, *to_left -= static_cast<int>(n);
    *reinterpret_cast<XlcCharSet*>(args[0]) = converter_charsets(conv)[k];
    return 0;
}

// The calls that cannot take a window go straight to the plain loop, without
// the window passes' setting up (register saves, stack alignment,
// constants).  With exact stores the other calls go to the first window;
// else runs of one character are settled here (stored without a load of
// the room), the others go to the window passes.
FP_TARGET int mbstocs(BIG5HK_CONVERT_ARGS) {
    if (*from_left <= window || *to_left < window || num_args < 1)
        return big5hk_mbstocs(conv, from, from_left, to, to_left, args, num_args);
    if (exact_stores) return mbstocs_first_window(conv, from, from_left, to, to_left, args);
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    const char_class k = run_class(in);
    const long n = k == class_unconvertible ? 0 : one_character_run(in, k);
    if (n == 0) return mbstocs_windows(conv, from, from_left, to, to_left, args);
    std::memcpy(*to, in, n);
    *from += n, *from_left -= static_cast<int>(n), *to += n, *to_left -= static_cast<int>(n);
    *reinterpret_cast<XlcCharSet*>(args[0]) = converter_charsets(conv)[k];
    return 0;
}

// "multiByte" to "compoundText": the whole text in one call, run by run.
// A run starts where the class changes, so each gets its designation.
// What the windows leave of a run goes, as for "multiByte" to "charSet",
// through the plain "multiByte" to "charSet" (which takes one run whole,
// skipping bytes that are no character as the encoder does): the rest of
// the run, or the run from its start behind its designation.  The last
// bytes of the text and of the room go to the plain encoder.
//
// Room: a run's designation and window are stored only while the room holds
// them with one byte to spare, and a window's characters end inside it, so
// the encoder's rule (a character only while one byte of the room stays
// free) holds for each.

// Where an encoding pass stands: i bytes of the input taken, w of the room
// written, bytes that are no character counted.
struct ct_progress {
    long i = 0, w = 0;
    int unconvertible = 0;
};

// The plain "multiByte" to "charSet" on the run that goes on at
// in + plain_at, its bytes written from out + plain_to (behind its
// designation), one byte of the room kept free; `at` moves to where it
// stopped.  -1 (not one pair more fits) changes nothing: the run from its
// start stops there too.
FP_TARGET FP_INLINE void plain_run(XlcConv conv, const unsigned char* in, long left, unsigned char* out, long room,
                                   long plain_at, long plain_to, ct_progress* at) {
    XPointer run_from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(in + plain_at));
    XPointer run_to = reinterpret_cast<XPointer>(out + plain_to);
    int run_left = static_cast<int>(left - plain_at), run_room = static_cast<int>(room - 1 - plain_to);
    XlcCharSet charset;
    XPointer run_args[1] = {reinterpret_cast<XPointer>(&charset)};
    at->unconvertible += std::max(big5hk_mbstocs(conv, &run_from, &run_left, &run_to, &run_room, run_args, 1), 0);
    at->i = reinterpret_cast<unsigned char*>(run_from) - in;
    at->w = reinterpret_cast<unsigned char*>(run_to) - out;
}

// One run, the one at in + at.i, by take_run's windows and the plain
// "multiByte" to "charSet"; it starts where the class changes (or the text
// does).  left - at.i > 32 and room - at.w > 18 + 32.  False where the plain
// encoder takes the whole text (it starts with a byte that is no character).
FP_TARGET FP_INLINE bool encode_run(XlcConv conv, const unsigned char* in, long left, unsigned char* out, long room,
                                    ct_progress* at) {
    const long i = at->i, w = at->w;
    const char_class k = run_class(in + i);
    long plain_at = i, plain_to = w;  // where the plain way begins, in the input and the output
    if (k != class_unconvertible) {
        const long d = put_designation(out + w, k);
        // One byte of the room stays free behind each character.
        const run_progress run = take_run(in + i, left - i, out + w + d, room - 1 - w - d, k);
        if (run.ended) {
            at->i = i + run.done;
            at->w = w + d + run.done;
            return true;
        }
        if (run.done > 0 && classify_at(in + i + run.done, left - i - run.done) == k) {
            plain_at = i + run.done;
            plain_to = w + d + run.done;
        }
    }
    // The plain way: the rest of the run, or the run from its start
    // (what went out of it is written again, the same bytes).
    if (plain_at == i) {
        const char_class k0 = classify_at(in + i, left - i);
        if (k0 == class_unconvertible) return false;  // only where the text starts: the plain encoder
        plain_to = w + put_designation(out + w, k0);
    }
    // Out of room inside the run, the room left is below what the passes ask
    // for: the plain encoder then stops where this one did.
    plain_run(conv, in, left, out, room, plain_at, plain_to, at);
    return true;
}

// The end of an encoding pass: the caller's cursors moved by `at`, and the
// plain encoder on what is left.  Nothing taken: the plain encoder alone.
FP_TARGET FP_INLINE int finish_mbstocts(BIG5HK_CONVERT_ARGS, const ct_progress& at) {
    if (at.i == 0) return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    const bool all_taken = at.i == *from_left;
    *from += at.i;
    *from_left -= static_cast<int>(at.i);
    *to += at.w;
    *to_left -= static_cast<int>(at.w);
    if (all_taken) return at.unconvertible;
    return at.unconvertible + big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
}

FP_TARGET __attribute__((noinline)) int mbstocts_windows(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left, room = *to_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    ct_progress at;
    while (left - at.i > window && room - at.w > longest_designation + window)
        if (!encode_run(conv, in, left, out, room, &at)) break;
    return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
}

// Texts of a few runs (window titles, mostly) take the plain encoder alone:
// its one pass costs less than the windows' set-up and the plain encoder's
// call for the end of the text together.
constexpr int shortest_text_for_windows = 4 * window;

// The texts and rooms that cannot take a window, without the windows'
// setting up.  (AVX-512 takes 64-byte blocks: mbstocts_64 in fastpath_encode_blocks.h.)
FP_TARGET FP_INLINE bool mbstocts_plain_only(const int* from_left, const int* to_left) {
    return *from_left < shortest_text_for_windows || *to_left <= longest_designation + window;
}

// (Not taken with AVX-512, which takes the 64-byte blocks.)
[[maybe_unused]] FP_TARGET int mbstocts(BIG5HK_CONVERT_ARGS) {
    if (mbstocts_plain_only(from_left, to_left))
        return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    return mbstocts_windows(conv, from, from_left, to, to_left, args, num_args);
}

// "compoundText" to "multiByte": the module's own runs (a designation, its
// text up to the next escape byte) window by window.  A run the window does
// not settle goes to the plain decoder up to the next escape byte: it
// starts with one of the module's designations and holds no other, so the
// plain decoder's state is the initial one (GL ASCII, GR Latin-1, no run) at
// both ends.  Anything else, and the last bytes of the text or the room, go
// to the plain decoder from there on.
//
// The cursors of the caller are stored once, at the end.  When the plain
// decoder can produce nothing for want of room, the call ends behind the
// last character produced: the one of the module's runs, or, when the plain
// decoder has decoded a run since (which may have dropped bytes behind its
// last character), the plain decoder decodes the whole call itself.
// Where a decoding pass stands: pos bytes of the text read, w of the room
// written; dropped counts what the plain decoder has dropped on the way;
// produced_end is the input up to the last character of the module's runs,
// and exact says that no run of the plain decoder's has come since.  When
// the call ends, result is what it returns, and pos and w its cursors.
struct ct_decoding {
    XlcConv conv;
    XPointer *from, *to, *args;
    int *from_left, *to_left, num_args;
    const unsigned char* in;
    unsigned char* out;
    long left, room;
    long pos = 0, w = 0;
    int dropped = 0, result = 0;
    long produced_end = 0;
    bool exact = true;
};
enum class ct_step { on, ended, replaced };

FP_TARGET FP_INLINE ct_decoding start_decoding(BIG5HK_CONVERT_ARGS) {
    return {conv, from, to, args, from_left, to_left, num_args, reinterpret_cast<const unsigned char*>(*from),
            reinterpret_cast<unsigned char*>(*to), *from_left, *to_left};
}

// The plain decoder on the whole call: it makes the call itself.
FP_TARGET FP_INLINE int decode_all_plain(const ct_decoding& d) {
    return big5hk_ctstombs(d.conv, d.from, d.from_left, d.to, d.to_left, d.args, d.num_args);
}

// The plain decoder on in[pos, end).  When the call ends there, `result`
// is what it returns, and pos and w its cursors (unless the plain decoder
// has made the whole call itself: replaced).
FP_TARGET FP_INLINE ct_step decode_plain(ct_decoding& d, long end) {
    XPointer run_from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(d.in + d.pos));
    XPointer run_to = reinterpret_cast<XPointer>(d.out + d.w);
    int run_left = static_cast<int>(end - d.pos), run_room = static_cast<int>(d.room - d.w);
    const int r = big5hk_ctstombs(d.conv, &run_from, &run_left, &run_to, &run_room, d.args, d.num_args);
    if (r < 0) {  // nothing fitted
        if (!d.exact) {
            d.result = decode_all_plain(d);
            return ct_step::replaced;
        }
        d.pos = d.produced_end;  // no output since
        d.result = d.produced_end == 0 ? -1 : d.dropped + static_cast<int>(d.left - d.produced_end);
        return ct_step::ended;
    }
    d.pos = reinterpret_cast<unsigned char*>(run_from) - d.in;
    d.w = reinterpret_cast<unsigned char*>(run_to) - d.out;
    // r counts the dropped bytes, and the input it left for want of room.
    if (run_left > 0 || end == d.left) {
        d.result = d.dropped + r + static_cast<int>(d.left - end);
        return ct_step::ended;
    }
    d.dropped += r;
    d.exact = false;
    return ct_step::on;
}

// Where the windows stopped inside a run of pairs: its text decoded up to
// in[t], out[.., w); t < 0 for nowhere.
struct run_inside {
    long t = -1, w = 0;
};
constexpr long pairs_for_blocks = 4 * window;

// The module's runs from pos, window by window, while pos <= until and the
// call goes on (s).  False when the rest of the text is the plain
// decoder's: a window does not fit the text or the room, or no designation
// of the module's stands at pos, or no escape byte ends the run.
// With `long_pairs_stop`, a run of pairs that goes on past its first
// `pairs_for_blocks` bytes stops there for the block decoder, which takes
// long runs of pairs faster: pos and w stay at the run's start, and
// *inside says how far the run is decoded.
template <bool long_pairs_stop = false>
FP_TARGET FP_INLINE bool decode_windows(ct_decoding& d, ct_step& s, long until, run_inside* inside = nullptr) {
    const unsigned char* const in = d.in;
    unsigned char* const out = d.out;
    do {
        if (d.left - d.pos < window || d.room - d.w < window) return false;
        const int row = window_designation(load(in + d.pos));
        if (row == num_ct_data) return false;
        const long run_out = d.w, text = d.pos + ct_designation_length[row];
        long t = text, n = -1;
        window_bytes v;
        while (d.left - t >= window && d.room - d.w >= window) {
            if (long_pairs_stop && row != 0 && t - text >= pairs_for_blocks) {
                *inside = {t, d.w};
                d.w = run_out;
                return true;
            }
            v = load(in + t);
            n = window_ct_text(v, row);
            if (n < window) break;
            store(out + d.w, v);
            t += window;
            d.w += window;
            n = -1;
        }
        if (n >= 0 && in[t + n] == 0x1B) {
            store_first(out + d.w, v, n);
            d.w += n;
            d.pos = t + n;
            if (d.pos > text) d.produced_end = d.pos, d.exact = true;
            continue;
        }
        d.w = run_out;  // written again by the plain decoder, the same bytes
        const auto* next_escape =
            static_cast<const unsigned char*>(std::memchr(in + d.pos + 1, 0x1B, d.left - d.pos - 1));
        if (next_escape == nullptr) return false;
        s = decode_plain(d, next_escape - in);
    } while (s == ct_step::on && d.pos <= until);
    return true;
}

// The rest of the text to the plain decoder, unless the call has ended;
// then the caller's cursors, stored once.
FP_TARGET FP_INLINE int finish_decoding(ct_decoding& d, ct_step s) {
    if (s == ct_step::on) {
        if (d.pos == 0) return decode_all_plain(d);
        s = decode_plain(d, d.left);
    }
    if (s == ct_step::replaced || d.result == -1) return d.result;  // -1: nothing changed
    *d.from = reinterpret_cast<XPointer>(const_cast<unsigned char*>(d.in + d.pos));
    *d.from_left = static_cast<int>(d.left - d.pos);
    *d.to = reinterpret_cast<XPointer>(d.out + d.w);
    *d.to_left = static_cast<int>(d.room - d.w);
    return d.result;
}

FP_TARGET __attribute__((noinline)) int ctstombs_windows(BIG5HK_CONVERT_ARGS) {
    ct_decoding d = start_decoding(conv, from, from_left, to, to_left, args, num_args);
    ct_step s = ct_step::on;
    decode_windows(d, s, d.left);
    return finish_decoding(d, s);
}

// The count-only pass, and short texts as for the encoder: the plain decoder
// alone, without the windows' setting up.
FP_TARGET FP_INLINE bool ctstombs_plain_only(XPointer* to, const int* from_left, const int* to_left) {
    return *to == nullptr || *from_left < shortest_text_for_windows || *to_left < window;
}

// (Not taken with AVX-512: the blocks, or without VBMI2 the AVX2 decoder.)
[[maybe_unused]] FP_TARGET int ctstombs(BIG5HK_CONVERT_ARGS) {
    if (ctstombs_plain_only(to, from_left, to_left))
        return big5hk_ctstombs(conv, from, from_left, to, to_left, args, num_args);
    return ctstombs_windows(conv, from, from_left, to, to_left, args, num_args);
}
