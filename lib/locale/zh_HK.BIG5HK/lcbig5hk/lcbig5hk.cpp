// lcbig5hk: entry point, converter registration and converter objects.
//
// libX11 calls _XlcHkbig5Loader for each locale database it makes for
// zh_HK.BIG5HK.  The database itself (code sets, charsets, every conversion
// not listed below) comes from libX11's generic locale implementation; the
// module registers ten converters of its own and keeps no state (beyond the
// C library conversion descriptors each thread opens once, see foreign.h).
#include "big5hk.h"
#include "fastpath.h"

#include <cstdlib>

namespace {

void close_converter(XlcConv conv) { std::free(conv); }

// No converter carries anything from one call to the next, so none has a
// reset operation.
const XlcConvMethodsRec conv_methods[10] = {
    {close_converter, big5hk_mbstocs, nullptr},   // 0
    {close_converter, big5hk_wcstocs, nullptr},   // 1
    {close_converter, big5hk_mbtocs, nullptr},    // 2
    {close_converter, big5hk_cstombs, nullptr},   // 3
    {close_converter, big5hk_cstowcs, nullptr},   // 4
    {close_converter, big5hk_mbstocts, nullptr},  // 5
    {close_converter, big5hk_ctstombs, nullptr},  // 6
    {close_converter, big5hk_ctstowcs, nullptr},  // 7
    {close_converter, big5hk_wcstocts, nullptr},  // 8
    {close_converter, big5hk_ctstoutf8, nullptr}, // 9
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

XlcConv open_mbstocs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<0>(l, f, t, tt); }
XlcConv open_wcstocs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<1>(l, f, t, tt); }
XlcConv open_mbtocs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<2>(l, f, t, tt); }
XlcConv open_cstombs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<3>(l, f, t, tt); }
XlcConv open_cstowcs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<4>(l, f, t, tt); }
XlcConv open_mbstocts(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<5>(l, f, t, tt); }
XlcConv open_ctstombs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<6>(l, f, t, tt); }
XlcConv open_ctstowcs(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<7>(l, f, t, tt); }
XlcConv open_wcstocts(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<8>(l, f, t, tt); }
XlcConv open_ctstoutf8(XLCd l, const char* f, XLCd t, const char* tt) { return open_conv<9>(l, f, t, tt); }

struct registration {
    const char* from_type;
    const char* to_type;
    XlcOpenConverterProc open;
};

const registration registrations[10] = {
    {"multiByte", "charSet", open_mbstocs},
    {"wideChar", "charSet", open_wcstocs},
    {"charSet", "multiByte", open_cstombs},
    {"charSet", "wideChar", open_cstowcs},
    {"multiByte", "char", open_mbtocs},
    {"multiByte", "compoundText", open_mbstocts},
    {"compoundText", "multiByte", open_ctstombs},
    {"compoundText", "wideChar", open_ctstowcs},
    {"wideChar", "compoundText", open_wcstocts},
    // libX11's own reader of "utf8String" knows only standard Compound Text;
    // this one reads every form, the module's own included.
    {"compoundText", "utf8String", open_ctstoutf8},
};

}  // namespace

// The database comes from libX11's generic loader: it creates it with
// _XlcCreateLC(name, _XlcGenericMethods) and registers libX11's generic
// conversions on it ("multiByte" to "wideChar", "string", "utf8String", ...).
// The module's ten take the place of libX11's for their pairs.  Creating the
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
