// The sinks' conversions through the C library (see sinks.h).
#include "sinks.h"

#include <cwchar>

#include "foreign.h"

namespace {

// The wide characters of one pair, alone (a composed pair makes two): their
// count, or -1 when the C library rejects the pair.
long pair_to_wide(const unsigned char* pair, wchar_t* out) {
    const char* src = reinterpret_cast<const char*>(pair);
    std::mbstate_t alone{};
    const std::size_t m = ::mbsnrtowcs(out, &src, 2, 2, &alone);
    return m == static_cast<std::size_t>(-1) ? -1 : static_cast<long>(m);
}

}  // namespace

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
        const long m = pair_to_wide(p + i, out + stored);
        if (m < 0)
            rejected += 2;
        else
            stored += m;
        i += 2;
    }
}


long wide_sink::pairs_at_the_end(const unsigned char* p, long n) {
    flush();  // `stored` is exact from here on
    long i = 0;
    for (; i + 1 < n; i += 2) {
        wchar_t made[2];
        const long m = pair_to_wide(p + i, made);
        if (m < 0) {
            rejected += 2;  // it makes nothing, so it costs no room
            continue;
        }
        if (stored + m > room) break;
        for (long k = 0; k < m; ++k) out[stored++] = made[k];
    }
    return i;
}

long utf8_sink::pairs(const unsigned char* p, long n) {
    // A pair makes at most four bytes of UTF-8: while twice its bytes fit,
    // whole stretches go to the C library at once.
    unsigned char scratch[2 * 256];
    long i = 0;
    while (i < n) {
        const long chunk = out != nullptr ? n - i : std::min(n - i, 256L);
        if (2 * chunk <= room - stored) {
            unsigned char* to = out != nullptr ? out + stored : scratch;
            stored += pairs_to_utf8(p + i, chunk, to, &rejected);
            i += chunk;
            continue;
        }
        // Near the end of the room: one pair at a time.
        unsigned char one[4];
        int rejected_here = 0;
        const long m = pairs_to_utf8(p + i, 2, one, &rejected_here);
        if (stored + m > room) break;
        if (out != nullptr) std::memcpy(out + stored, one, m);
        stored += m;
        rejected += rejected_here;
        i += 2;
    }
    return i;
}
