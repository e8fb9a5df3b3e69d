// The sinks' conversions of pairs: into wide characters through the table of
// the C library's decoding, into UTF-8 through its iconv (see sinks.h).
#include "sinks.h"

#include <cwchar>

#include "decode_table.h"
#include "foreign.h"

long wide_sink::pairs(const unsigned char* p, long n) {
    long i = 0;
    for (; i + 1 < n; i += 2) {
        wchar_t wc;
        if (stored < room && decode_table::one_known(p[i], p[i + 1], &wc)) {
            out[stored++] = wc;
            continue;
        }
        const decode_table::chars c = decode_table::pair(p[i], p[i + 1]);
        if (c.count == 0) {
            rejected += 2;  // it makes nothing, so it costs no room
            continue;
        }
        if (stored + c.count > room) break;
        out[stored] = c.wide[0];
        if (c.count == 2) out[stored + 1] = c.wide[1];
        stored += c.count;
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
