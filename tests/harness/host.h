// Test harness: the real libX11 with the lcbig5hk module loaded through the
// loading layer, in the process locale zh_HK.BIG5-HKSCS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guarded.h"

// Before the X headers, whose macros (None, Bool, ...) clash with gtest.
#include <gtest/gtest.h>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcGeneric.h"
}
#undef min
#undef max

namespace lcbig5hk_test {

// Points XLOCALEDIR and LOCPATH at the build tree (the project's X locale
// directory, the test locales, then the system's), installs the loading
// layer and sets the process locale.  Call before anything touches libX11's
// locale code; the host tests' main does.
void setup_host_environment();

// The database libX11 made through the module for zh_HK.BIG5-HKSCS.
XLCd big5hk_lcd();
// A database of the test locale whose data has only ASCII and Big5.
XLCd two_code_set_lcd();

// An open libX11 converter, closed at scope end.
class Converter {
public:
    Converter(XLCd lcd, const char* from_type, const char* to_type);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    XlcConv get() const { return conv_; }
    explicit operator bool() const { return conv_ != nullptr; }

private:
    XlcConv conv_;
};

// Bytes from a string of hex pairs, spaces ignored: hex("41 A4 40").
std::string hex(const char* text);
// "41 A4 40" from bytes, for messages.
std::string to_hex(const void* data, std::size_t size);
inline std::string to_hex(const std::string& s) { return to_hex(s.data(), s.size()); }

// The designations of the module's Compound Text.
// Inline, so that they are built before any static data of a test that
// includes this header.
inline const std::string ct_ascii = "\x1b(B";
inline const std::string ct_big5 = "\x1b%/2??KAV-BIG5-1";
inline const std::string ct_hkscs = "\x1b%/2??KAV-HKSCS-1";

// One _XlcConvert call with the input and the output each in a guarded
// buffer of exactly their size: in_count units of in_unit bytes, room units
// of out_unit bytes.  Cursors are measured in units; `output` holds the bytes
// from the start of the output up to the cursor.  A null output cursor makes
// the call a count-only pass.
struct GuardedCall {
    int ret;
    long consumed;
    long produced;
    int from_left;
    int to_left;
    bool to_null;  // the output cursor is null after the call
    std::string output;
};
GuardedCall guarded_call(XlcConv conv, const void* input, std::size_t in_unit, std::size_t in_count, int from_left,
                         std::size_t out_unit, int room, bool null_output = false, XPointer* args = nullptr,
                         int num_args = 0);

// The wide characters of a call's output bytes.
inline std::wstring wide_output(const GuardedCall& g) {
    std::wstring text(g.output.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), g.output.data(), text.size() * sizeof(wchar_t));
    return text;
}

// Result of one _XlcConvert call, with what moved.
struct CallResult {
    int ret;
    long consumed;    // input units
    long produced;    // output units the output cursor moved
    long room_used;   // output units the room went down by
    int from_left;
    int to_left;
    XlcCharSet charset;  // stored through args[0] (when num_args was 1)
    std::string bytes;   // output bytes from the start of the buffer up to the cursor
};

// One call of a converter with byte input and byte output, both in guarded
// buffers of exactly the given sizes.  The charset variable is preset to a
// marker so tests can tell whether it was written; converters from
// "charSet" are called with num_args 0 (args[0] would be their input's
// charset).
CallResult convert_bytes(XlcConv conv, const std::string& input, int room, int num_args = 1);
CallResult convert_bytes_count(XlcConv conv, const std::string& input, int from_left, int room, int num_args = 1);
// The same for input of in_count units of in_unit bytes each.
CallResult call_to_bytes(XlcConv conv, const void* input, std::size_t in_unit, std::size_t in_count, int from_left,
                         int room, int num_args);

// The buffer libX11's XmbTextListToTextProperty / XwcTextListToTextProperty
// allocate: 3 (multibyte) or 5 (wide) times the units of the strings with
// their terminators, rounded up to the next multiple of BUFSIZ.
inline int host_buffer_size(long units, int factor) {
    const long length = units * factor;
    return static_cast<int>((length / BUFSIZ + 1) * BUFSIZ);
}

// Converts a whole text by calling again and again, as libX11's callers do,
// each call into an output room of `room` bytes: the output of each call,
// with the charset it named (converters to "charSet" give one run per call).
// Stops at the first -1; *rest tells how many input units were left then.
// With num_args 0 no charset variable is handed over: converters from
// "charSet" take args[0] for the charset of their input itself.
struct Run {
    std::string charset;  // charset name, "" for none
    std::string bytes;
};
std::vector<Run> runs_from(XlcConv conv, XPointer input, int count, int room, int* rest = nullptr, int num_args = 1);
inline std::vector<Run> runs_of(XlcConv conv, const std::string& input, int room = 8192, int num_args = 1) {
    return runs_from(conv, const_cast<char*>(input.data()), static_cast<int>(input.size()), room, nullptr, num_args);
}

// The wide characters that the C library makes of multibyte text, and back.
std::wstring to_wide(const std::string& mb);
std::string to_multibyte(const std::wstring& wide);

// A marker value for "args[0] not written".
XlcCharSet untouched_charset();

std::string charset_name(XlcCharSet cs);

}  // namespace lcbig5hk_test
