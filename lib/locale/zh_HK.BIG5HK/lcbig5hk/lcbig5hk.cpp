// lcbig5hk: entry point, converter registration and converter objects.
//
// libX11 calls _XlcHkbig5Loader for each locale database it makes for
// zh_HK.BIG5HK.  The database itself (code sets, charsets, every conversion
// not listed below) comes from libX11's generic locale implementation; the
// module registers 22 converters of its own and keeps no state (beyond the
// C library conversion descriptors each thread opens once, see foreign.h).
#include "big5hk.h"
#include "fastpath.h"

#include <cstdlib>
#include <iterator>

namespace {

void close_converter(XlcConv conv) { std::free(conv); }

// No converter carries anything from one call to the next, so none has a
// reset operation.
const XlcConvMethodsRec conv_methods[] = {
    {close_converter, big5hk_mbstocs, nullptr},    // 0
    {close_converter, big5hk_wcstocs, nullptr},    // 1
    {close_converter, big5hk_mbtocs, nullptr},     // 2
    {close_converter, big5hk_cstombs, nullptr},    // 3
    {close_converter, big5hk_cstowcs, nullptr},    // 4
    {close_converter, big5hk_mbstocts, nullptr},   // 5
    {close_converter, big5hk_ctstombs, nullptr},   // 6
    {close_converter, big5hk_ctstowcs, nullptr},   // 7
    {close_converter, big5hk_wcstocts, nullptr},   // 8
    {close_converter, big5hk_ctstoutf8, nullptr},  // 9
    {close_converter, big5hk_mbstowcs, nullptr},   // 10
    {close_converter, big5hk_wcstombs, nullptr},   // 11
    {close_converter, big5hk_utf8tombs, nullptr},  // 12
    {close_converter, big5hk_mbstoutf8, nullptr},  // 13
    {close_converter, big5hk_utf8towcs, nullptr},  // 14
    {close_converter, big5hk_wcstoutf8, nullptr},  // 15
    {close_converter, big5hk_utf8tocts, nullptr},  // 16
    {close_converter, big5hk_mbstostr, nullptr},   // 17
    {close_converter, big5hk_wcstostr, nullptr},   // 18
    {close_converter, big5hk_strtombs, nullptr},   // 19
    {close_converter, big5hk_strtowcs, nullptr},   // 20
    {close_converter, big5hk_utf8tostr, nullptr},  // 21
};

XlcConv create_conv(XLCd lcd, const XlcConvMethodsRec* methods) {
    auto* object = static_cast<big5hk_converter*>(std::malloc(sizeof(big5hk_converter)));
    if (object == nullptr) return nullptr;
    const XlcConv conv = &object->rec;
    // libX11 declares the record pointer non-const; the records are never written.
    conv->methods = const_cast<XlcConvMethods>(fastpath_methods(lcd, methods, object));
    conv->state = reinterpret_cast<XPointer>(lcd);
    return conv;
}

// Each open function uses the source database alone.
template <int slot>
XlcConv open_conv(XLCd from_lcd, const char*, XLCd, const char*) {
    return create_conv(from_lcd, &conv_methods[slot]);
}

struct registration {
    const char* from_type;
    const char* to_type;
    XlcOpenConverterProc open;
};

const registration registrations[] = {
    {"multiByte", "charSet", open_conv<0>},
    {"wideChar", "charSet", open_conv<1>},
    {"charSet", "multiByte", open_conv<3>},
    {"charSet", "wideChar", open_conv<4>},
    {"multiByte", "char", open_conv<2>},
    {"multiByte", "compoundText", open_conv<5>},
    {"compoundText", "multiByte", open_conv<6>},
    {"compoundText", "wideChar", open_conv<7>},
    {"wideChar", "compoundText", open_conv<8>},
    // libX11's own reader of "utf8String" knows only standard Compound Text;
    // this one reads every form, the module's own included.
    {"compoundText", "utf8String", open_conv<9>},
    // The rest put the C library's one mapping in the place of libX11's
    // conversions through its stdc_ loops (mbtowc and wctomb on the
    // process's hidden state) and through its own charset tables.
    {"multiByte", "wideChar", open_conv<10>},
    {"wideChar", "multiByte", open_conv<11>},
    {"utf8String", "multiByte", open_conv<12>},
    {"multiByte", "utf8String", open_conv<13>},
    {"utf8String", "wideChar", open_conv<14>},
    {"wideChar", "utf8String", open_conv<15>},
    {"utf8String", "compoundText", open_conv<16>},
    {"multiByte", "string", open_conv<17>},
    {"wideChar", "string", open_conv<18>},
    {"string", "multiByte", open_conv<19>},
    {"string", "wideChar", open_conv<20>},
    {"utf8String", "string", open_conv<21>},
};

static_assert(std::size(registrations) == std::size(conv_methods));

}  // namespace

// The database comes from libX11's generic loader: it creates it with
// _XlcCreateLC(name, _XlcGenericMethods) and registers libX11's generic
// conversions on it ("multiByte" to "wideChar", "string", "utf8String", ...).
// The module's converters take the place of libX11's for their pairs
// (docs/conversions.md lists which pairs stay libX11's, and why).  Creating the
// database with _XlcCreateLC alone would leave the locale without every
// conversion the module does not make.
XLCd _XlcHkbig5Loader(const char* name) {
    XLCd lcd = _XlcGenericLoader(name);
    if (lcd == nullptr) return nullptr;
    // A registration that libX11 refuses leaves that pair to libX11.
    for (const registration& r : registrations)
        _XlcSetConverter(lcd, r.from_type, lcd, r.to_type, r.open);
    return lcd;
}
