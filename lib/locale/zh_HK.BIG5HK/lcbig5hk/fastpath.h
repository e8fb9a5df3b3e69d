// Fast paths of the run converters: "multiByte" to "charSet", "charSet" to
// "multiByte", "multiByte" to "compoundText" and "compoundText" to
// "multiByte".
//
// Each takes the common case of its call in one straight pass over a window
// of 32 bytes (AVX-512 BW and VL where the processor has them, else AVX2,
// else SSE2; the AVX-512 encoder, and the decoder of Compound Text where
// the processor has VBMI2, read 64-byte blocks) and hands everything
// else to the converter's plain loop, which stays the reference: the
// results are the same for every input and room (tests compare them).
// The choice is made once, when the converter is opened: for a database
// whose three code sets are ASCII, Big5 and HKSCS as the module defines
// them, and unless LCBIG5HK_FASTPATH=0 is in the environment then.
#pragma once

#include "big5hk.h"

// The converter object of every converter the module opens.  It starts with
// libX11's record (libX11 sees an XlcConv); with a fast path it carries its
// own methods (the plain converter's, the convert operation replaced) and
// the charsets of the three code sets, looked up once at open.  It is
// malloc'd and freed by the converter's close.
struct big5hk_converter {
    XlcConvRec rec;
    XlcConvMethodsRec methods;
    XlcCharSet charsets[3];  // ASCII, Big5, HKSCS
};

// The methods for a converter of `plain` opened on `lcd`: a fast path's,
// with the charsets stored in `conv`, or `plain` itself.
const XlcConvMethodsRec* fastpath_methods(XLCd lcd, const XlcConvMethodsRec* plain, big5hk_converter* conv);
