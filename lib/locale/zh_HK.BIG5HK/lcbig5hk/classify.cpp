// Byte classification of Big5-HKSCS text.
#include "big5hk.h"
#include "classify.h"

#include <array>

// Big5 proper: leads A1-C5 and C9-F9 take trails 40-7E and A1-FE (F9 only up
// to D5); lead C6 takes 40-7E.  C7 and C8 are not Big5 leads.
int isbig5(const unsigned char* pair) {
    unsigned lead = pair[0];
    if ((lead >= 0xA1 && lead <= 0xC5) || (lead >= 0xC9 && lead <= 0xF9)) {
        unsigned trail = pair[1];
        if (lead == 0xF9 && trail >= 0xD6 && trail <= 0xFE) return 0;
        return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
    }
    if (lead == 0xC6) {
        unsigned trail = pair[1];
        return trail >= 0x40 && trail <= 0x7E;
    }
    return 0;
}

// Every pair of the HKSCS range: leads 81-FE, trails 40-7F and A1-FE.  Note
// the low trail range includes 7F, unlike Big5's.
int isbig5hk(const unsigned char* pair) {
    unsigned lead = pair[0];
    if (lead < 0x81 || lead > 0xFE) return 0;
    unsigned trail = pair[1];
    return (trail >= 0x40 && trail <= 0x7F) || (trail >= 0xA1 && trail <= 0xFE);
}
