// Calls of converters whose input or output is wide characters, with both
// buffers guarded as in convert_bytes: the input holds exactly the given wide
// characters and the output exactly the given room, each followed by a
// PROT_NONE page.
#pragma once

#include <cwchar>
#include <string>
#include <vector>

#include "host.h"

namespace lcbig5hk_test {

// Wide input, byte output ("wideChar" to "charSet").
inline CallResult convert_wide_count(XlcConv conv, const std::wstring& input, int from_left, int room,
                                     int num_args = 1) {
    return call_to_bytes(conv, input.data(), sizeof(wchar_t), input.size(), from_left, room, num_args);
}

inline CallResult convert_wide(XlcConv conv, const std::wstring& input, int room, int num_args = 1) {
    return convert_wide_count(conv, input, static_cast<int>(input.size()), room, num_args);
}

// Byte input, wide output ("charSet" to "wideChar" and the like).
struct WideResult {
    int ret;
    long consumed;   // bytes
    long produced;   // wide characters the output cursor moved
    int from_left;
    int to_left;
    std::wstring text;  // output from the start of the buffer up to the cursor
};

inline WideResult convert_to_wide_count(XlcConv conv, const std::string& input, int from_left, int room,
                                        XPointer* args = nullptr, int num_args = 0) {
    const GuardedCall g =
        guarded_call(conv, input.data(), 1, input.size(), from_left, sizeof(wchar_t), room, false, args, num_args);
    return {g.ret, g.consumed, g.produced, g.from_left, g.to_left, wide_output(g)};
}

inline WideResult convert_to_wide(XlcConv conv, const std::string& input, int room) {
    return convert_to_wide_count(conv, input, static_cast<int>(input.size()), room);
}

// Cuts wide text into runs with "wideChar" to "charSet" (see runs_from).
inline std::vector<Run> wide_runs_of(XlcConv conv, const std::wstring& input, int room, int* rest = nullptr) {
    return runs_from(conv, reinterpret_cast<XPointer>(const_cast<wchar_t*>(input.data())),
                     static_cast<int>(input.size()), room, rest);
}

inline std::string joined(const std::vector<Run>& runs) {
    std::string all;
    for (const auto& r : runs) all += r.bytes;
    return all;
}

}  // namespace lcbig5hk_test
