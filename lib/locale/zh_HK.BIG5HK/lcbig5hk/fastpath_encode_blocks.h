// The AVX-512 encoder of Compound Text in 64-byte blocks.  fastpath.cpp
// includes this file once, inside its anonymous namespace, after the
// AVX-512 window tests and passes it uses; nothing else may include it.
//
// "multiByte" to "compoundText" with AVX-512: the text in 64-byte blocks at
// a fixed stride, so that no load waits for the previous block's results.
// Each block's byte tests give, as 64-bit masks, where its characters start
// and of which class, and so where runs begin (a character whose class
// differs from the one before it); what a block hands the next is two bits'
// worth: whether its last pair's trail is the next block's first byte, and
// the class of its last character.  While the room holds a block's output
// with 64 bytes to spare, its bytes and the designations of the runs that
// start in it go out with whole-vector stores as it is read; near the
// room's end, runs go out when their end is known, with stores of exactly
// their bytes (put_run).  A block with a byte
// that begins no character hands the run it is in to encode_run (the
// 32-byte passes and the plain loops); the last bytes of the text and of
// the room go to the plain loops.

namespace avx512 {

constexpr long block = 64;
constexpr std::uint64_t even_bytes_64 = 0x5555555555555555;

FP_TARGET_AVX512 FP_INLINE std::uint64_t within_bits_64(__m512i v, unsigned char lo, unsigned char hi) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(lo))),
                                  _mm512_set1_epi8(static_cast<char>(hi - lo)));
}
FP_TARGET_AVX512 FP_INLINE std::uint64_t equal_bits_64(__m512i v, unsigned char c) {
    return _mm512_cmpeq_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
}

// The characters of the block at p (p[0..64] readable), one bit per byte
// where one starts: ASCII bytes, Big5 pairs, HKSCS pairs.  trail_first: the
// block's first byte is the trail of the previous block's last pair.
// `bad` has the first byte that leads no pair where a character starts
// (the plain loop skips it alone, so what follows it here is not to be
// trusted), 0 for none.  lead_last: a pair starts at byte 63.
struct block_chars {
    std::uint64_t ascii, big5, hkscs, bad;
    bool lead_last;
};

FP_TARGET_AVX512 FP_INLINE block_chars chars_of_block(const unsigned char* p, bool trail_first) {
    const __m512i v = _mm512_loadu_si512(p), next = _mm512_loadu_si512(p + 1);  // next: each byte's trail
    // Where pairs start: in each stretch of high bytes, every other byte
    // from the stretch's first (a character starts behind every ASCII byte,
    // be it a character or a trail).  Adding a stretch's first bit to the
    // stretch carries through it, which marks the stretches that start at
    // odd bytes.
    const std::uint64_t high = static_cast<std::uint64_t>(_mm512_movepi8_mask(v)) & ~std::uint64_t{trail_first};
    const std::uint64_t odd_firsts = high & ~(high << 1) & ~even_bytes_64;
    const std::uint64_t odd_stretches = high & ~(high + odd_firsts);
    const std::uint64_t leads = (odd_stretches & ~even_bytes_64) | (high & ~odd_stretches & even_bytes_64);
    const std::uint64_t ascii = ~high & ~(leads << 1) & ~std::uint64_t{trail_first};
    // The pairs' classes as the tables give them (classify.h).  Nearly every
    // pair is of the common Big5 form (common_big5_bytes); only a block with
    // others takes the other tests.
    const std::uint64_t trail_low = within_bits_64(next, 0x40, 0x7E), trail_high = within_bits_64(next, 0xA1, 0xFE);
    const std::uint64_t common_big5 =
        (within_bits_64(v, 0xA1, 0xC5) | within_bits_64(v, 0xC9, 0xF8)) & (trail_low | trail_high);
    if ((leads & ~common_big5) == 0) return {ascii, leads, 0, 0, (leads >> 63) != 0};
    const std::uint64_t big5_pair = common_big5 | (equal_bits_64(v, 0xC6) & trail_low) |
                                    (equal_bits_64(v, 0xF9) & (trail_low | within_bits_64(next, 0xA1, 0xD5)));
    const std::uint64_t pair = within_bits_64(v, 0x81, 0xFE) & (trail_low | trail_high | equal_bits_64(next, 0x7F));
    const std::uint64_t bad = leads & ~pair;
    return {ascii, leads & big5_pair, leads & pair & ~big5_pair, bad & -bad, (leads >> 63) != 0};
}

// The characters of the block that begin a run: those whose class differs
// from the character before them.  That one is the ASCII byte just before,
// or else the pair two bytes before (the byte between is its trail); the
// block's first characters look back at `last`, the class of the previous
// block's last character, which is a pair at byte 63 when trail_first.
FP_TARGET_AVX512 FP_INLINE std::uint64_t run_firsts(const block_chars& c, char_class last, bool trail_first) {
    const std::uint64_t ascii_before = c.ascii << 1 | std::uint64_t{last == class_ascii};
    const unsigned pair_at = trail_first ? 1 : 0;  // where the previous block's last pair shows in "two before"
    const std::uint64_t big5_before = c.big5 << 2 | std::uint64_t{last == class_big5} << pair_at;
    const std::uint64_t hkscs_before = c.hkscs << 2 | std::uint64_t{last == class_hkscs} << pair_at;
    return (c.ascii & ~ascii_before) | ((c.big5 | c.hkscs) & ascii_before) | (c.big5 & hkscs_before) |
           (c.hkscs & big5_before);
}

// The class of the character at bit b of the block, which starts one.
FP_TARGET_AVX512 FP_INLINE char_class class_at_bit(const block_chars& c, long b) {
    return static_cast<char_class>((c.big5 >> b & 1) | (c.hkscs >> b & 1) << 1);
}

// The class of the block's last character.
FP_TARGET_AVX512 FP_INLINE char_class last_class(const block_chars& c) {
    return class_at_bit(c, c.lead_last ? 63 : (c.ascii >> 63 & 1) ? 63 : 62);
}

// n >= 1 bytes from in to out, exactly those.
FP_TARGET_AVX512 FP_INLINE void copy_run(unsigned char* out, const unsigned char* in, long n) {
    for (; n > block; n -= block, in += block, out += block) _mm512_storeu_si512(out, _mm512_loadu_si512(in));
    const __mmask64 tail = _bzhi_u64(~0ull, static_cast<unsigned>(n));
    _mm512_mask_storeu_epi8(out, tail, _mm512_maskz_loadu_epi8(tail, in));
}

// The run of class k, in[at->i, end) (whole characters), with its
// designation at out + at->w, exactly their bytes; the caller has made sure
// of the room.
FP_TARGET_AVX512 FP_INLINE void put_run(const unsigned char* in, long end, unsigned char* out, char_class k,
                                        ct_progress* at) {
    const long d = store_designation(out + at->w, k);
    copy_run(out + at->w + d, in + at->i, end - at->i);
    at->w += d + end - at->i;
    at->i = end;
}

// The stores of a block's run of class k that starts at its byte b, with
// whole-vector stores, which cost a fraction of masked ones here: the
// designation's 32-byte window at out + b + shift, then the 64 bytes of in
// from b behind it.  shift (where b's byte goes, less b) grows by the
// designation's length, which it returns.
FP_TARGET_AVX512 FP_INLINE long put_run_start(const unsigned char* in, unsigned char* out, long b, char_class k,
                                              long shift) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b + shift),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(designation_windows[k])));
    shift += ct_designation_length[k];
    _mm512_storeu_si512(out + b + shift, _mm512_loadu_si512(in + b));
    return shift;
}

// put_run when the room holds the run with one byte to spare (the encoder's
// rule for each character), else false.
FP_TARGET_AVX512 FP_INLINE bool put_run_if_room(const unsigned char* in, long end, unsigned char* out, long room,
                                                char_class k, ct_progress* at) {
    if (at->w + ct_designation_length[k] + (end - at->i) >= room) return false;
    put_run(in, end, out, k, at);
    return true;
}

// encode_run in a function of its own: its 32-byte loop, which long runs
// take, then keeps its registers to itself.
FP_TARGET_AVX512 __attribute__((noinline)) bool encode_long_run(XlcConv conv, const unsigned char* in, long left,
                                                                unsigned char* out, long room, ct_progress* at) {
    return encode_run(conv, in, left, out, room, at);
}

FP_TARGET_AVX512 __attribute__((noinline)) int mbstocts_64(BIG5HK_CONVERT_ARGS) {
    const long left = *from_left, room = *to_left;
    const auto* in = reinterpret_cast<const unsigned char*>(*from);
    auto* out = reinterpret_cast<unsigned char*>(*to);
    char_class k = run_class(in);  // of the run in hand, the one at at.i, and of the character before q
    if (k == class_unconvertible) return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    ct_progress at;
    // The blocks start at q; a block is read while the input holds it and the
    // byte past it (the trail of a pair at its last byte).
    long q = 0;
    bool trail_first = false;
    for (;;) {
        // The hot loop, while the input holds two blocks from q (the stores
        // read up to 127 bytes past q).  Each block's output goes out as the
        // block is read, at w, where q's byte goes: the block's bytes, then
        // for each run that starts in it its designation and the block's
        // bytes from there on (put_run_start).  Each store writes up to 63
        // bytes past what it has to, which the next store overwrites, and the
        // block's last ones spill into the 64 bytes behind its output, where
        // the next block's stores begin.  The room's own 64 bytes there are
        // read before the block's stores (none has touched them: a block
        // writes at most 64 bytes past its output, which is at least 64
        // bytes long) and written back when the loop ends.  Its room check,
        // once a block: the output up to the block's end and the 64 bytes
        // behind it.  (A fixed number of run stores a block, without the
        // loop's branch, measured slower: the stores cost more than the
        // branch's misses.)
        //
        // The run in hand (at.i, class k, its designation at at.w) goes out
        // before the first block, up to q.  Where the loop ends, the next
        // run in hand is the one that starts at q, or the plain loop takes
        // an ASCII run on from q, or `at` names its start and what follows
        // writes it again, the same bytes: it ends no sooner than q, whose
        // byte has 64 bytes of room left.
        bool long_run = false;  // the run in hand fills the block at q (not an ASCII one)
        long w = at.w + ct_designation_length[k] + (q - at.i);
        long run_at = at.i, run_to = at.w;
        bool stored = false;
        __m512i room_behind = _mm512_setzero_si512();  // the room's own bytes at w, once stored
        while (left - q > 2 * block) {
            const __m512i v = _mm512_loadu_si512(in + q);
            // An ASCII run goes on through a block of ASCII bytes: one test.
            const bool ascii_block = k == class_ascii && _mm512_movepi8_mask(v) == 0;
            const block_chars c = ascii_block ? block_chars{~0ull, 0, 0, 0, false} : chars_of_block(in + q, trail_first);
            const std::uint64_t firsts = ascii_block ? 0 : run_firsts(c, k, trail_first);
            const long grown = ct_designation_length[class_ascii] * _mm_popcnt_u64(firsts & c.ascii) +
                               ct_designation_length[class_big5] * _mm_popcnt_u64(firsts & c.big5) +
                               ct_designation_length[class_hkscs] * _mm_popcnt_u64(firsts & c.hkscs);
            const long next_w = w + block + grown;
            long_run = firsts == 0 && !ascii_block && c.bad == 0;
            if (c.bad != 0 || long_run || next_w + block >= room) break;
            if (!stored) {
                room_behind = _mm512_loadu_si512(out + w);
                put_run_start(in + run_at, out + run_to, 0, k, 0);
                stored = true;
            }
            const __m512i next_room_behind = _mm512_loadu_si512(out + next_w);
            _mm512_storeu_si512(out + w, v);
            if (firsts != 0) {
                long shift = 0;
                for (std::uint64_t f = firsts; f != 0; f = _blsr_u64(f)) {
                    const long b = static_cast<long>(_tzcnt_u64(f));
                    shift = put_run_start(in + q, out + w, b, class_at_bit(c, b), shift);
                }
                const long last = 63 - __builtin_clzll(firsts);
                run_at = q + last;
                run_to = next_w - block + last - ct_designation_length[last_class(c)];
            }
            room_behind = next_room_behind;
            w = next_w;
            k = last_class(c);
            trail_first = c.lead_last;
            q += block;
        }
        if (stored) {
            _mm512_storeu_si512(out + w, room_behind);
            const char_class at_q = classify_at(in + q, left - q);  // left - q > 64
            if (!trail_first && at_q != k && at_q != class_unconvertible) {
                // The run in hand ends at q: the one that starts there is in hand, none of it out.
                at.i = q;
                at.w = w;
                k = at_q;
            } else if (k == class_ascii && at_q == class_ascii) {
                // An ASCII run goes on at q (it may have gone through many
                // blocks): the plain "multiByte" to "charSet" takes it on
                // from there, and the blocks start afresh behind it.
                plain_run(conv, in, left, out, room, q, w, &at);
                k = at.i < left ? classify_at(in + at.i, left - at.i) : class_ascii;
                if (at.i == left || k == class_ascii || k == class_unconvertible)  // the end, or out of room
                    return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
                q = at.i;
                trail_first = false;
                continue;
            } else {
                // A run of pairs, which began in the block before q (a block
                // it fills ends the loop), or an ASCII run ended by a byte
                // that is no character at q: from its start again.
                at.i = run_at;
                at.w = run_to;
            }
        }
        if (left - q <= block) break;
        if (!long_run) {
            // A block with a byte that is no character, or near the room's
            // end, or the last but one: its runs one by one while they fit,
            // up to that byte.
            const block_chars c = chars_of_block(in + q, trail_first);
            const std::uint64_t firsts = run_firsts(c, k, trail_first) & (c.bad - 1);
            bool fits = true;
            for (std::uint64_t f = firsts; f != 0 && fits; f &= f - 1) {
                const long b = static_cast<long>(_tzcnt_u64(f));
                fits = put_run_if_room(in, q + b, out, room, k, &at);
                if (fits) k = class_at_bit(c, b);
            }
            if (!fits) return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
            if (c.bad == 0 && (firsts != 0 || left - q <= 2 * block)) {
                k = last_class(c);
                trail_first = c.lead_last;
                q += block;
                continue;
            }
        }
        // A byte that is no character, or a run that fills a block (copied
        // as it is scanned, not scanned and then copied): the run in hand
        // the way of the 32-byte passes (which leave the byte that is no
        // character to the plain loops), and the blocks afresh behind it, at
        // a run's start.
        do {
            if (left - at.i <= window || room - at.w <= longest_designation + window ||
                !encode_long_run(conv, in, left, out, room, &at) || left - at.i <= block)
                return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
            k = run_class(in + at.i);
        } while (k == class_unconvertible);
        q = at.i;
        trail_first = false;
    }
    // The end of the input: the run in hand reaches q (q + 1 behind a pair
    // at the last block's end).  It goes out up to there, and the plain
    // "multiByte" to "charSet" takes the rest of it where it goes on.  Where
    // it ends at a byte that is no character (which the plain encoder skips,
    // keeping the run's designation), or does not fit, the plain encoder
    // takes it from its start.
    const long end = q + trail_first;  // q < left, end <= left
    const char_class next = end < left ? classify_at(in + end, left - end) : class_ascii;
    if (end == at.i || next == class_unconvertible || !put_run_if_room(in, end, out, room, k, &at))
        return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
    if (end < left && next == k) plain_run(conv, in, left, out, room, at.i, at.w, &at);
    return finish_mbstocts(conv, from, from_left, to, to_left, args, num_args, at);
}

// Short texts and rooms as for the 32-byte passes; what the blocks leave goes
// to the plain encoder from mbstocts_64.
FP_TARGET_AVX512 int mbstocts_wide(BIG5HK_CONVERT_ARGS) {
    if (mbstocts_plain_only(from_left, to_left))
        return big5hk_mbstocts(conv, from, from_left, to, to_left, args, num_args);
    return mbstocts_64(conv, from, from_left, to, to_left, args, num_args);
}

}  // namespace avx512
