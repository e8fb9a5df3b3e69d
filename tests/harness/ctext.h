// Calls of the converters to and from "compoundText" with every buffer in
// guarded memory, for the Compound Text tests.
#pragma once

#include <cwchar>
#include <optional>
#include <string>

#include "host.h"

namespace lcbig5hk_test {

// The designations, usable in test tables built during static
// initialisation (before host.cpp's ct_ascii etc. are constructed).
inline const std::string designation_ascii = "\x1b(B";
inline const std::string designation_big5 = "\x1b%/2??KAV-BIG5-1";
inline const std::string designation_hkscs = "\x1b%/2??KAV-HKSCS-1";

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

// Byte input to byte output ("multiByte" <-> "compoundText").  A null output
// cursor makes the call a count-only pass.  from_left: the input's size
// unless given.
inline CtCall ct_bytes_call(XlcConv conv, const std::string& input, int room, bool null_output = false,
                            std::optional<int> from_left = std::nullopt) {
    GuardedBuffer in(input.data(), input.size());
    GuardedBuffer out(room > 0 ? room : 0);
    XPointer from = in.data(), to = null_output ? nullptr : out.data();
    int fl = from_left.value_or(static_cast<int>(input.size())), tl = room;
    CtCall r{};
    r.ret = _XlcConvert(conv, &from, &fl, &to, &tl, nullptr, 0);
    r.consumed = from - in.data();
    r.to_null = to == nullptr;
    r.produced = r.to_null ? 0 : to - out.data();
    r.from_left = fl;
    r.to_left = tl;
    if (!null_output && r.produced > 0) r.bytes.assign(out.data(), r.produced);
    return r;
}

// Wide input to bytes ("wideChar" -> "compoundText").
inline CtCall ct_from_wide_call(XlcConv conv, const std::wstring& input, int room) {
    GuardedBuffer in(input.data(), input.size() * sizeof(wchar_t));
    GuardedBuffer out(room > 0 ? room : 0);
    XPointer from = in.data(), to = out.data();
    int fl = static_cast<int>(input.size()), tl = room;
    CtCall r{};
    r.ret = _XlcConvert(conv, &from, &fl, &to, &tl, nullptr, 0);
    r.consumed = (from - in.data()) / static_cast<long>(sizeof(wchar_t));
    r.produced = to - out.data();
    r.from_left = fl;
    r.to_left = tl;
    if (r.produced > 0) r.bytes.assign(out.data(), r.produced);
    return r;
}

// Bytes to wide characters ("compoundText" -> "wideChar"); room in wide
// characters, the output exactly that large.
inline CtCall ct_to_wide_call(XlcConv conv, const std::string& input, int room,
                              std::optional<int> from_left = std::nullopt) {
    GuardedBuffer in(input.data(), input.size());
    GuardedBuffer out(room > 0 ? room * sizeof(wchar_t) : 0);
    XPointer from = in.data(), to = out.data();
    int fl = from_left.value_or(static_cast<int>(input.size())), tl = room;
    CtCall r{};
    r.ret = _XlcConvert(conv, &from, &fl, &to, &tl, nullptr, 0);
    r.consumed = from - in.data();
    r.produced = (to - out.data()) / static_cast<long>(sizeof(wchar_t));
    r.from_left = fl;
    r.to_left = tl;
    if (r.produced > 0) r.wide.assign(out.as<wchar_t>(), r.produced);
    return r;
}

}  // namespace lcbig5hk_test
