// lcbig5hk: the X locale module of zh_HK.BIG5HK (Big5 + HKSCS + ASCII).
//
// The module's interface to libX11: its records, the code-set lookup, the
// Compound Text designation table and the convert operations.  The byte
// tests, spans, sinks and the wide reader have headers of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <cwchar>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcGeneric.h"
}
#undef min
#undef max

#define BIG5HK_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Code sets of the locale database: 0 ASCII, 1 Big5, 2 HKSCS, by position.

struct code_set_info {
    XlcCharSet charset;  // first charset of the code set
    int char_size;       // what one character is charged against the room
};

// False when the database has no code set k.
inline bool lookup_code_set(XLCd lcd, int k, code_set_info* out) {
    XLCdGenericPart* gen = XLC_GENERIC_PART(lcd);
    // A code set that the locale data gives no charset is as good as missing.
    if (gen->codeset_num <= k || gen->codeset_list[k]->num_charsets < 1) return false;
    out->charset = gen->codeset_list[k]->charset_list[0];
    out->char_size = out->charset->char_size;
    return true;
}

// ---------------------------------------------------------------------------
// Compound Text designations.  The byte form is fixed: other hosts running
// this module read exactly these bytes, including the two '?' where the
// standard puts the segment length, and no STX behind the name.

struct ct_designation {
    const char* charset_name;
    const char* designation;
};

constexpr int num_ct_data = 3;
inline constexpr ct_designation default_ct_data[num_ct_data] = {
    {"ASCII", "\033(B"},
    {"BIG5-1", "\033%/2??KAV-BIG5-1"},
    {"HKSCS-1", "\033%/2??KAV-HKSCS-1"},
};

// strlen of each designation.
inline constexpr int ct_designation_length[num_ct_data] = {
    static_cast<int>(std::char_traits<char>::length(default_ct_data[0].designation)),
    static_cast<int>(std::char_traits<char>::length(default_ct_data[1].designation)),
    static_cast<int>(std::char_traits<char>::length(default_ct_data[2].designation)),
};

// Row (0 ASCII, 1 BIG5-1, 2 HKSCS-1) of the designation that starts at
// `position`, or num_ct_data when none does.  Compares no byte at or past
// position + bytes_left: a designation cut off by the end does not match.
// Inline: the decoder asks at every escape byte.
inline int get_charset_with_encode_string(const unsigned char* position, long bytes_left) {
    if (position == nullptr) return num_ct_data;
    // No designation is a prefix of another, so at most one row matches.
    for (int row = 0; row < num_ct_data; ++row) {
        const int length = ct_designation_length[row];
        if (bytes_left >= length && std::memcmp(position, default_ct_data[row].designation, length) == 0)
            return row;
    }
    return num_ct_data;
}

// ---------------------------------------------------------------------------
// Convert operations (the converter call contract of libX11's XlcConvertProc).

#define BIG5HK_CONVERT_ARGS \
    XlcConv conv, XPointer *from, int *from_left, XPointer *to, int *to_left, XPointer *args, int num_args

BIG5HK_EXPORT int big5hk_mbstocs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstocs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbtocs(BIG5HK_CONVERT_ARGS);
int big5hk_cstombs(BIG5HK_CONVERT_ARGS);
int big5hk_cstowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbstocts(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_ctstombs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_ctstowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_ctstoutf8(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstocts(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_utf8tocts(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbstowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstombs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_utf8tombs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_utf8towcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbstoutf8(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstoutf8(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_mbstostr(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_wcstostr(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_strtombs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_strtowcs(BIG5HK_CONVERT_ARGS);
BIG5HK_EXPORT int big5hk_utf8tostr(BIG5HK_CONVERT_ARGS);

BIG5HK_EXPORT XLCd _XlcHkbig5Loader(const char* name);
