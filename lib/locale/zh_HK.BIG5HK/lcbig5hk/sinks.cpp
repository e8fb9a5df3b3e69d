// The UTF-8 sink's conversion of pairs, through the C library's iconv (see
// sinks.h; the wide sink's, through the decoding table, is inline there).
#include "sinks.h"

#include <cwchar>

#include "foreign.h"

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
