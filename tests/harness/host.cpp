/*
 * Runs libX11 converters under controlled conditions and records how far each call moved its
 * cursors and counts. The locale environment is set up once per process, and the functions that
 * hand out a database trigger it themselves. The single-call helpers end in guarded_call, which
 * supplies the guarded buffers and checks the unused output, while runs_from drives a converter
 * repeatedly over a plain buffer. The remaining functions turn bytes, hex text and wide characters
 * into one another for inputs and expectations.
 */
#include "host.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "lcbig5hk_loader.h"

namespace lcbig5hk_test {

void setup_host_environment() {
    static bool done = false;
    if (done) return;
    done = true;
    // The environment has to be in place before setlocale, which looks for locale data under
    // LOCPATH.
    setenv("XLOCALEDIR", LCBIG5HK_BUILD_XLOCALEDIR ":" LCBIG5HK_TEST_XLOCALEDIR ":/usr/share/X11/locale", 1);
    setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
    lcbig5hk_loader_install();
    if (std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS") == nullptr) {
        std::fprintf(stderr, "cannot set the locale zh_HK.BIG5-HKSCS (LOCPATH=%s)\n", LCBIG5HK_BUILD_LOCPATH);
        std::abort();
    }
}

XLCd big5hk_lcd() {
    setup_host_environment();
    return _XlcCurrentLC();
}

XLCd two_code_set_lcd() {
    setup_host_environment();
    static char name[] = "zh_HK.TWOSETS";
    return _XOpenLC(name);
}

Converter::Converter(XLCd lcd, const char* from_type, const char* to_type)
    : conv_(lcd ? _XlcOpenConverter(lcd, from_type, lcd, to_type) : nullptr) {}

Converter::~Converter() {
    if (conv_) _XlcCloseConverter(conv_);
}

std::string hex(const char* text) {
    std::string out;
    int nibble = -1;
    for (const char* p = text; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else continue;
        // A first digit waits in nibble until the second arrives, so "4 1" gives the byte 41 and
        // an unpaired last digit is dropped.
        if (nibble < 0) nibble = v;
        else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

std::string to_hex(const void* data, std::size_t size) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<const unsigned char*>(data)[i]);
        out += buf;
    }
    return out;
}


XlcCharSet untouched_charset() { return reinterpret_cast<XlcCharSet>(static_cast<std::uintptr_t>(0x5a5a5a5a)); }

std::string charset_name(XlcCharSet cs) {
    if (cs == nullptr) return "";
    if (cs == untouched_charset()) return "(untouched)";
    return cs->name;
}

GuardedCall guarded_call(XlcConv conv, const void* input, std::size_t in_unit, std::size_t in_count, int from_left,
                         std::size_t out_unit, int room, bool null_output, XPointer* args, int num_args) {
    GuardedBuffer in(input, in_count * in_unit);
    // A negative room gets an empty buffer, yet the converter still receives the negative count
    // through tl.
    GuardedBuffer out(room > 0 ? room * out_unit : 0);
    XPointer from = in.data(), to = null_output ? nullptr : out.data();
    int fl = from_left, tl = room;
    GuardedCall r{};
    r.ret = _XlcConvert(conv, &from, &fl, &to, &tl, args, num_args);
    r.consumed = (from - in.data()) / static_cast<long>(in_unit);
    r.to_null = to == nullptr;
    r.produced = r.to_null ? 0 : (to - out.data()) / static_cast<long>(out_unit);
    r.from_left = fl;
    r.to_left = tl;
    if (r.produced > 0) r.output.assign(out.data(), r.produced * out_unit);
    // Every call, of every converter: the room past the output cursor is the
    // caller's, and keeps what it held.
    const long kept_from = std::clamp(r.produced * static_cast<long>(out_unit), 0L, static_cast<long>(out.size()));
    // With 4-byte units, room 5 and 2 units produced, bytes 8 to 19 must still hold the filler. A
    // cursor moved outside the buffer is clamped to its bounds, and a null output leaves the whole
    // buffer to be checked.
    char* rest = out.data() + kept_from;
    const long changed = std::count_if(rest, out.data() + out.size(), [](char c) { return c != guard_filler; });
    EXPECT_EQ(changed, 0) << "bytes changed in the room past the output cursor";
    return r;
}

// The room used and the units produced are derived separately, one from the count and one from the
// cursor, so a test can catch a converter that updates them inconsistently.
CallResult call_to_bytes(XlcConv conv, const void* input, std::size_t in_unit, std::size_t in_count, int from_left,
                         int room, int num_args) {
    XlcCharSet charset = untouched_charset();
    XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
    const GuardedCall g = guarded_call(conv, input, in_unit, in_count, from_left, 1, room, false, args, num_args);
    return {g.ret, g.consumed, g.produced, room - g.to_left, g.from_left, g.to_left, charset, g.output};
}

CallResult convert_bytes_count(XlcConv conv, const std::string& input, int from_left, int room, int num_args) {
    return call_to_bytes(conv, input.data(), 1, input.size(), from_left, room, num_args);
}

CallResult convert_bytes(XlcConv conv, const std::string& input, int room, int num_args) {
    return convert_bytes_count(conv, input, static_cast<int>(input.size()), room, num_args);
}

std::vector<Run> runs_from(XlcConv conv, XPointer input, int count, int room, int* rest, int num_args) {
    std::vector<Run> runs;
    XPointer from = input;
    int from_left = count;
    std::vector<char> buf(room > 0 ? room : 1);
    // The bound ends the loop when a converter keeps returning success without consuming input.
    for (long guard = 0; from_left > 0 && guard < 10000000; ++guard) {
        XPointer to = buf.data();
        int to_left = room;
        // Cleared for each call so that a run cannot inherit the charset of the one before.
        XlcCharSet charset = nullptr;
        XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
        // Output of a failing call is discarded, and from_left keeps whatever count the converter
        // left, for rest.
        if (_XlcConvert(conv, &from, &from_left, &to, &to_left, args, num_args) < 0) break;
        if (to > buf.data()) runs.push_back({charset_name(charset), std::string(buf.data(), to)});
    }
    if (rest) *rest = from_left;
    return runs;
}

std::wstring to_wide(const std::string& mb) {
    // mbstowcs per zero-free segment: it also hands out the second wide
    // character of a composed pair (88 62 -> U+00CA U+0304), which a plain
    // mbrtowc loop loses at the end of the input.
    std::wstring out;
    std::size_t start = 0;
    // The <= gives text ending in a zero byte one last empty segment, which adds nothing: "A"
    // followed by a zero yields two wide characters.
    while (start <= mb.size()) {
        std::size_t end = mb.find('\0', start);
        if (end == std::string::npos) end = mb.size();
        const std::string segment = mb.substr(start, end - start);
        std::wstring wide(segment.size() + 1, L'\0');
        const std::size_t n = std::mbstowcs(wide.data(), segment.c_str(), wide.size());
        if (n == static_cast<std::size_t>(-1)) throw std::runtime_error("mbstowcs");
        out.append(wide.data(), n);
        if (end < mb.size()) out.push_back(L'\0');
        start = end + 1;
    }
    return out;
}

std::string to_multibyte(const std::wstring& wide) {
    std::string out;
    std::mbstate_t st{};
    char buf[MB_LEN_MAX];
    for (wchar_t wc : wide) {
        std::size_t n = std::wcrtomb(buf, wc, &st);
        if (n == static_cast<std::size_t>(-1)) throw std::runtime_error("wcrtomb");
        out.append(buf, n);
    }
    // Converting a null makes wcrtomb first write out whatever the state still holds; n counts the
    // null byte too, so n - 1 leaves it out.
    std::size_t n = std::wcrtomb(buf, L'\0', &st);
    out.append(buf, n - 1);
    return out;
}

}  // namespace lcbig5hk_test
