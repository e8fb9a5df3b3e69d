// The AVX-512 decoder of Compound Text in 64-byte blocks.  fastpath.cpp
// includes this file once, inside its anonymous namespace, after the
// encoder's blocks (whose block constants and 64-byte tests it shares) and
// the AVX-512 window passes; nothing else may include it.
//
// "compoundText" to "multiByte" with AVX-512 (and VBMI, VBMI2): the
// module's own text in 64-byte blocks at a fixed stride, all its runs at
// once, not run after run.  The module writes each run as one of its three
// designations and the run's text, which holds no escape byte, so in a
// block the escape bytes show every designation: each is taken for the
// designation its second byte and its eleventh byte name, its bytes are
// the escape bit times a stretch of ones, and every byte of them is
// compared with the designation's own (each row's designation, repeated,
// expanded into its bytes).  The kept bytes (all but the designations)
// take the class of the last designation before them, and are tested as
// that class: text bytes after the ASCII one, pairs that pass isbig5hk
// after the others (the plain decoder's tests).  One compress drops the
// designations, one whole-vector store writes the rest.  What one block
// hands the next is a few bits: the class of the run in hand, the parity of
// its pairs, and the bytes of a designation that goes on into it; the
// output cursor moves by the count of kept bytes.  A block inside one run
// (no escape byte, nothing carried in) is tested and stored as it is.
//
// A block with anything else (another escape sequence, a byte a run does
// not keep as it stands, a run of pairs of odd length) and the last bytes
// of the text and of the room go to the window way of the 32-byte
// decoder, from the designation of the run open at the block's start, run
// by run past the first byte the block did not take; that hands what it
// does not settle to the plain decoder (see ctstombs_windows).  Long text
// with few runs goes to the window way before the blocks start on it
// (decode_sparse).

namespace avx512 {

#define FP_TARGET_VBMI \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

// The numbers 0 to 63, a byte each.
struct block_offsets_table {
    unsigned char bytes[block];
};
constexpr block_offsets_table make_byte_offsets() {
    block_offsets_table t{};
    for (int i = 0; i < block; ++i) t.bytes[i] = static_cast<unsigned char>(i);
    return t;
}
alignas(64) constexpr block_offsets_table byte_offsets = make_byte_offsets();

// Each designation repeated, from each of its bytes: 64 bytes from
// designation_runs[row] + k are its bytes from the k-th on, over and over.
// Expanded into the bits of a block's designations of that row (in order),
// they give every byte its expected value.
struct designation_runs_table {
    unsigned char bytes[num_ct_data][block + longest_designation];
};
constexpr designation_runs_table make_designation_runs() {
    designation_runs_table t{};
    for (int row = 0; row < num_ct_data; ++row)
        for (long i = 0; i < block + longest_designation; ++i)
            t.bytes[row][i] = static_cast<unsigned char>(default_ct_data[row].designation[i % ct_designation_length[row]]);
    return t;
}
constexpr designation_runs_table designation_runs = make_designation_runs();

// The bytes that tell the designations apart: the second ('(' for ASCII,
// '%' for the others) and, of those with '%', the eleventh.
constexpr unsigned char second_of_ascii = '(', second_of_pairs = '%';
constexpr unsigned char eleventh_of_big5 = 'B', eleventh_of_hkscs = 'H';
static_assert(default_ct_data[0].designation[1] == second_of_ascii && default_ct_data[1].designation[1] == second_of_pairs &&
              default_ct_data[2].designation[1] == second_of_pairs &&
              default_ct_data[1].designation[10] == eleventh_of_big5 &&
              default_ct_data[2].designation[10] == eleventh_of_hkscs && ct_designation_length[0] < 10);

// Pairs of the designation at bit e start at bit e + length: the escape
// bits from which they start at odd bits.
constexpr std::uint64_t odd_text_after(int row) {
    return (ct_designation_length[row] & 1) != 0 ? even_bytes_64 : ~even_bytes_64;
}

FP_TARGET_VBMI FP_INLINE __m512i bytes_of(long c) { return _mm512_set1_epi8(static_cast<char>(c)); }

// The 64 bytes at p, loaded into a register of their own: an expand that
// reads its source from memory is many times slower than a load and one
// from a register.
FP_TARGET_VBMI FP_INLINE __m512i in_register(const unsigned char* p) {
    __m512i v = _mm512_loadu_si512(p);
    asm("" : "+v"(v));
    return v;
}

// The bits from each of `starts` (escape bits) up to the next escape bit,
// and from bit 0 up to the first when `in_hand`: each stretch is the next
// escape bit less its start, and pext and pdep move every escape bit's
// start bit to the escape bit after it.
FP_TARGET_VBMI FP_INLINE std::uint64_t stretches(std::uint64_t esc, std::uint64_t starts, bool in_hand) {
    const std::uint64_t first = in_hand;
    return _pdep_u64(_pext_u64(starts, esc) << 1 | first, esc) - starts - first;
}

// The bytes of the designations of one row that start at `starts`: this
// block's bits, and the next block's (those that go on past it).  The
// product adds a stretch of `length` ones at every start; where two
// overlap it carries, and the bits come out fewer than length per start.
struct designation_bits {
    std::uint64_t here, next;
};
FP_TARGET_VBMI FP_INLINE designation_bits spans_of(std::uint64_t starts, int row) {
    const unsigned __int128 spans = static_cast<unsigned __int128>(starts) * ((1ull << ct_designation_length[row]) - 1);
    return {static_cast<std::uint64_t>(spans), static_cast<std::uint64_t>(spans >> 64)};
}

// Where the blocks stand: the block at q, the output cursor w; the run in
// hand (the one open at q): of pairs or not, its pairs' leads at odd bits;
// the block's first bytes that end a designation begun in the block
// before, by its row; the end of the input's last byte kept; and, when the
// blocks stop, where the run in hand begins (its designation, or the
// blocks' start), in the input and the output.
struct ct_blocks {
    long q, w;
    bool pairs = false, odd_leads = false;
    std::uint64_t carried_ascii = 0, carried_big5 = 0, carried_hkscs = 0;
    long run_at, run_out;
    long produced_end;
};

// The blocks from b.q (a run's start) while the input holds the block and
// the 16 bytes behind it (the escape bytes' eleventh bytes) and the room
// 128 bytes (the block's store, which writes up to 64 bytes past the kept
// bytes, and the 64 bytes behind those, read before the store writes over
// them).  The room's own bytes at the cursor are kept in `room_ahead`
// (originals of out[w, w + 64)) and written back when the blocks stop, so
// the room past the cursor keeps its values.  Returns the first byte of the
// input that a block did not take, or `left` when the blocks stopped for
// the end of the text or the room; b.q stops at the block.
// Not inlined, and on a copy of the state: the loop keeps it all in
// registers, none taken by the decoder around it.
FP_TARGET_VBMI __attribute__((noinline)) long run_blocks(const unsigned char* in, long left, unsigned char* out,
                                                         long room, ct_blocks& at) {
    ct_blocks b = at;
    const __m512i offsets = _mm512_load_si512(byte_offsets.bytes);
    __m512i room_ahead = _mm512_loadu_si512(out + b.w);
    long stopped_at = left;
    while (left - b.q >= block + 16 && room - b.w >= 2 * block) {
        const unsigned char* p = in + b.q;
        const __m512i v = _mm512_loadu_si512(p), second = _mm512_loadu_si512(p + 1);
        const __m512i ahead = _mm512_loadu_si512(out + b.w + block);
        const std::uint64_t esc = equal_bits_64(v, 0x1B);
        // Text bytes (signed, 20-7F are those above 1F) and pairs that pass isbig5hk.
        const std::uint64_t text = _mm512_cmpgt_epi8_mask(v, bytes_of(0x1F)) | within_bits_64(v, 0x09, 0x0A);
        const std::uint64_t pair_ok = within_bits_64(v, 0x81, 0xFE) &
                                      (within_bits_64(second, 0x40, 0x7F) | within_bits_64(second, 0xA1, 0xFE));
        if ((esc | b.carried_ascii | b.carried_big5 | b.carried_hkscs) == 0) {
            // Inside one run (long runs): its test, and the block as it is.
            const std::uint64_t leads = b.odd_leads ? ~even_bytes_64 : even_bytes_64;
            const std::uint64_t wrong = b.pairs ? leads & ~pair_ok : ~text;
            if (wrong != 0) {
                stopped_at = b.q + static_cast<long>(_tzcnt_u64(wrong));
                break;
            }
            _mm512_storeu_si512(out + b.w, v);
            room_ahead = ahead;
            b.produced_end = b.q + block;
            b.w += block;
            b.q += block;
            continue;
        }
        const __m512i eleventh = _mm512_loadu_si512(p + 10);
        const std::uint64_t esc_pairs = esc & equal_bits_64(second, second_of_pairs);
        const std::uint64_t esc_ascii = esc & equal_bits_64(second, second_of_ascii);
        const std::uint64_t esc_big5 = esc_pairs & equal_bits_64(eleventh, eleventh_of_big5);
        const std::uint64_t esc_hkscs = esc_pairs & equal_bits_64(eleventh, eleventh_of_hkscs);
        std::uint64_t bad = esc & ~(esc_ascii | esc_big5 | esc_hkscs);
        // The designations' bytes, row by row, with the one carried in; they
        // must not overlap (nor carry inside a product): their count is the
        // sum of their lengths.
        const designation_bits ascii_bytes = spans_of(esc_ascii, 0), big5_bytes = spans_of(esc_big5, 1),
                               hkscs_bytes = spans_of(esc_hkscs, 2);
        const std::uint64_t of_ascii = ascii_bytes.here | b.carried_ascii, of_big5 = big5_bytes.here | b.carried_big5,
                            of_hkscs = hkscs_bytes.here | b.carried_hkscs;
        const std::uint64_t designations = of_ascii | of_big5 | of_hkscs;
        const long carried_ascii = _mm_popcnt_u64(b.carried_ascii), carried_big5 = _mm_popcnt_u64(b.carried_big5),
                   carried_hkscs = _mm_popcnt_u64(b.carried_hkscs);
        const long lengths = ct_designation_length[0] * _mm_popcnt_u64(esc_ascii) +
                             ct_designation_length[1] * _mm_popcnt_u64(esc_big5) +
                             ct_designation_length[2] * _mm_popcnt_u64(esc_hkscs) + carried_ascii + carried_big5 +
                             carried_hkscs;
        if (_mm_popcnt_u64(designations) + _mm_popcnt_u64(ascii_bytes.next | big5_bytes.next | hkscs_bytes.next) !=
            lengths)
            bad |= esc;
        // The expected bytes: each row's designation over and over, from the
        // carried one's first byte here (the length less the bytes left of
        // it, which is where the repeats start again when none are left).
        const long from_ascii = ct_designation_length[0] - carried_ascii,
                   from_big5 = ct_designation_length[1] - carried_big5,
                   from_hkscs = ct_designation_length[2] - carried_hkscs;
        // (Three expands side by side, joined by one three-way or.)
        const __m512i expected = _mm512_ternarylogic_epi64(
            _mm512_maskz_expand_epi8(of_ascii, in_register(designation_runs.bytes[0] + from_ascii)),
            _mm512_maskz_expand_epi8(of_big5, in_register(designation_runs.bytes[1] + from_big5)),
            _mm512_maskz_expand_epi8(of_hkscs, in_register(designation_runs.bytes[2] + from_hkscs)), 0xFE);
        bad |= _mm512_mask_cmpneq_epi8_mask(designations, v, expected);
        // The runs of pairs: from each of their designations' escape bytes to
        // the next escape byte (the run in hand from bit 0); of those, the
        // runs whose pairs lead at odd bits.
        const std::uint64_t pair_runs = stretches(esc, esc_big5 | esc_hkscs, b.pairs);
        const std::uint64_t odd_runs =
            stretches(esc, (esc_big5 & odd_text_after(1)) | (esc_hkscs & odd_text_after(2)), b.pairs && b.odd_leads);
        const std::uint64_t kept = ~designations;
        const std::uint64_t leads = kept & pair_runs & (odd_runs ^ even_bytes_64);
        bad |= (kept & ~pair_runs & ~text) | (leads & ~pair_ok);
        if (bad != 0) {
            stopped_at = b.q + static_cast<long>(_tzcnt_u64(bad));
            break;
        }
        _mm512_storeu_si512(out + b.w, _mm512_maskz_compress_epi8(kept, v));
        const long n = static_cast<long>(_mm_popcnt_u64(kept));
        room_ahead = _mm512_permutex2var_epi8(room_ahead, _mm512_add_epi8(offsets, bytes_of(n)), ahead);
        if (kept != 0) b.produced_end = b.q + block - static_cast<long>(__builtin_clzll(kept));
        b.carried_ascii = ascii_bytes.next;
        b.carried_big5 = big5_bytes.next;
        b.carried_hkscs = hkscs_bytes.next;
        b.pairs = pair_runs >> 63 != 0;
        b.odd_leads = odd_runs >> 63 != 0;
        b.w += n;
        b.q += block;
    }
    _mm512_storeu_si512(out + b.w, room_ahead);
    // The run in hand begins at the last escape byte before the block (the
    // runs hold none), its designation's; its text, behind the designation,
    // is what the output has of it.
    if (const auto* e = static_cast<const unsigned char*>(memrchr(in + at.q, 0x1B, b.q - at.q))) {
        const long designation = ct_designation_length[e[1] == second_of_ascii ? 0 : e[10] == eleventh_of_big5 ? 1 : 2];
        b.run_at = e - in;
        b.run_out = b.w - std::max(b.q - (b.run_at + designation), 0L);
    }
    at = b;
    return stopped_at;
}

// Text with few runs (long ASCII runs, a few short runs between them) goes
// faster through the windows, which take a run's text at a stride and its
// designation with one test, than through the blocks, where each block that
// holds designations costs the whole of the blocks' work, and the change
// between blocks with and without escapes is mispredicted.  Where the runs
// are long or many, the blocks are faster.  So before the blocks start on a
// long text, the escape bytes of its next `span_for_density` bytes are
// counted: with at least `runs_of_long_runs` and fewer than
// `runs_of_dense_text` of them the windows take the text, run after run, and
// hand it back to the blocks at the start of a run once a span holds more
// or fewer runs (which they count by the bytes they drop, the designations),
// or from inside a long run of pairs.  The real text holds about 200 runs per 4 KiB, the
// benchmark's ASCII-heavy text about 35, its long runs of Big5 about 2.
// Shorter texts take the blocks without the count, which would cost them
// more than it could save.
constexpr long span_for_density = 4096;
constexpr long shortest_text_for_density = 16 * span_for_density;
constexpr long runs_of_dense_text = 64, runs_of_long_runs = 8;
constexpr long bytes_of_designation = 10;  // on average: 3 for ASCII, 16 or 17 for pairs

FP_TARGET_VBMI FP_INLINE bool is_sparse(long runs) { return runs >= runs_of_long_runs && runs < runs_of_dense_text; }

// The escape bytes of p[0, span_for_density) (the text holds them: it is
// at least shortest_text_for_density long from p).
FP_TARGET_VBMI FP_INLINE long escapes_in_span(const unsigned char* p) {
    long n = 0;
    for (long i = 0; i < span_for_density; i += block)
        n += _mm_popcnt_u64(equal_bits_64(_mm512_loadu_si512(p + i), 0x1B));
    return n;
}

// Sparse text from the run at d.pos: the windows, run after run, until a
// span holds runs of dense text or long runs (d.pos is then a run's start),
// or they stop inside a long run of pairs (`inside` set).  False as for
// decode_windows.
FP_TARGET_VBMI FP_INLINE bool decode_sparse(ct_decoding& d, ct_step& s, run_inside& inside) {
    while (s == ct_step::on) {
        const long span_at = d.pos, dropped_at = d.pos - d.w;
        if (!decode_windows<true>(d, s, span_at + span_for_density, &inside)) return false;
        if (inside.t >= 0 || s != ct_step::on) break;
        // The call goes on, so the windows went past the span.
        const long runs = (d.pos - d.w - dropped_at) / bytes_of_designation;  // near enough
        if (!is_sparse(runs * span_for_density / (d.pos - span_at))) break;
    }
    return true;
}

// The decoder: the blocks, and behind them the window way for the run they
// leave, the runs up to the first byte they did not take, or the rest of
// the text; then the blocks again.  Sparse text goes to the windows before
// the blocks start.  The window way, the plain decoder's part and the
// results are the window decoder's own (ct_decoding).
FP_TARGET_VBMI __attribute__((noinline)) int ctstombs_64(BIG5HK_CONVERT_ARGS) {
    ct_decoding d = start_decoding(conv, from, from_left, to, to_left, args, num_args);
    ct_step s = ct_step::on;
    bool plain_to_end = false;  // the plain decoder takes the rest of the text
    run_inside inside;          // the windows stopped inside the run of pairs at d.pos
    long count_from = 0;        // the escapes are counted again from here (once a span)
    while (s == ct_step::on && !plain_to_end) {
        long until = d.left;
        if (inside.t < 0 && d.pos >= count_from && d.left - d.pos >= shortest_text_for_density) {
            count_from = d.pos + span_for_density;
            if (is_sparse(escapes_in_span(d.in + d.pos))) {
                plain_to_end = !decode_sparse(d, s, inside);
                continue;
            }
        }
        // The blocks from the run at d.pos, or from inside it (a run of pairs,
        // at an even offset of its text).
        const bool in_pairs = inside.t >= 0;
        const long from_q = in_pairs ? inside.t : d.pos, from_w = in_pairs ? inside.w : d.w;
        if (d.left - from_q >= block + 16 && d.room - from_w >= 2 * block) {
            ct_blocks b;
            b.q = from_q, b.w = from_w, b.pairs = in_pairs;
            b.run_at = d.pos, b.run_out = d.w, b.produced_end = d.produced_end;
            until = run_blocks(d.in, d.left, d.out, d.room, b);
            // The run in hand goes again from its designation: the window way
            // writes the same bytes over those the blocks wrote of it.
            if (b.produced_end != d.produced_end) d.produced_end = b.produced_end, d.exact = true;
            d.pos = b.run_at;
            d.w = b.run_out;
        }
        inside = {};
        plain_to_end = !decode_windows(d, s, until);
    }
    return finish_decoding(d, s);
}

// The count-only pass and short texts: the plain decoder, as for the
// 32-byte passes.
FP_TARGET_VBMI int ctstombs_blocks(BIG5HK_CONVERT_ARGS) {
    if (ctstombs_plain_only(to, from_left, to_left))
        return big5hk_ctstombs(conv, from, from_left, to, to_left, args, num_args);
    return ctstombs_64(conv, from, from_left, to, to_left, args, num_args);
}

}  // namespace avx512
