// Calls of the converters to and from "compoundText" with every buffer in
// guarded memory, for the Compound Text tests.
#pragma once

#include <cwchar>
#include <optional>
#include <string>

#include "host.h"

namespace lcbig5hk_test {

struct CtCall {
    int ret;
    long consumed;   // input units the input cursor moved
    long produced;   // output units the output cursor moved
    int from_left;
    int to_left;
    bool to_null;    // the output cursor is null after the call
    std::string bytes;   // byte output
    std::wstring wide;   // wide output
};

inline CtCall ct_call(const GuardedCall& g) {
    CtCall r{g.ret, g.consumed, g.produced, g.from_left, g.to_left, g.to_null, {}, {}};
    return r;
}

// Byte input to byte output ("multiByte" <-> "compoundText").  A null output
// cursor makes the call a count-only pass.  from_left: the input's size
// unless given.
inline CtCall ct_bytes_call(XlcConv conv, const std::string& input, int room, bool null_output = false,
                            std::optional<int> from_left = std::nullopt) {
    const GuardedCall g = guarded_call(conv, input.data(), 1, input.size(),
                                       from_left.value_or(static_cast<int>(input.size())), 1, room, null_output);
    CtCall r = ct_call(g);
    r.bytes = g.output;
    return r;
}

// Wide input to bytes ("wideChar" -> "compoundText").
inline CtCall ct_from_wide_call(XlcConv conv, const std::wstring& input, int room) {
    const GuardedCall g =
        guarded_call(conv, input.data(), sizeof(wchar_t), input.size(), static_cast<int>(input.size()), 1, room);
    CtCall r = ct_call(g);
    r.bytes = g.output;
    return r;
}

// Bytes to wide characters ("compoundText" -> "wideChar"); room in wide
// characters, the output exactly that large.
inline CtCall ct_to_wide_call(XlcConv conv, const std::string& input, int room,
                              std::optional<int> from_left = std::nullopt) {
    const GuardedCall g = guarded_call(conv, input.data(), 1, input.size(),
                                       from_left.value_or(static_cast<int>(input.size())), sizeof(wchar_t), room);
    CtCall r = ct_call(g);
    r.wide = wide_output(g);
    return r;
}

}  // namespace lcbig5hk_test
