// Prints what libX11 makes of a locale, so that two runs (with and without
// the loading layer preloaded) can be compared line by line.
//
//   xlc_probe C_LOCALE [X_LOCALE_NAME]
#include <dlfcn.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <X11/Xlibint.h>
#include "XlcGeneric.h"
}
#undef min
#undef max

// Each byte becomes a space and two digits, so b holds 3 characters and the terminator: 0xA4 gives
// " A4". Without the cast to unsigned char, a signed char would be widened to FFFFFFA4 and cut
// short by the buffer.
static std::string hex(const char* p, long n) {
    std::string s;
    char b[4];
    for (long i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02X", static_cast<unsigned char>(p[i]));
        s += b;
    }
    return s;
}

// Which shared object a converter's code lives in.
static const char* owner(XlcConv conv) {
    // The null test has to come first, since the lookup reads conv->methods; convert() calls this
    // before its own null check.
    Dl_info info;
    if (conv == nullptr || dladdr(reinterpret_cast<void*>(conv->methods->convert), &info) == 0) return "none";
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

static void convert(XLCd lcd, const char* from_type, const char* to_type, const std::string& text) {
    XlcConv conv = _XlcOpenConverter(lcd, from_type, lcd, to_type);
    std::printf("%s->%s from %s:", from_type, to_type, owner(conv));
    if (conv == nullptr) {
        std::printf(" (no converter)\n");
        return;
    }
    char out[256];
    XPointer from = const_cast<char*>(text.data()), to = out;
    int from_left = static_cast<int>(text.size()), to_left = sizeof out;
    XlcCharSet charset = nullptr;
    XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
    const int ret = _XlcConvert(conv, &from, &from_left, &to, &to_left, args, 1);
    // Both pointers count bytes, so wide output is shown as the bytes of its wchar_t values, in
    // the machine's order.
    std::printf(" ret %d left %d%s\n", ret, from_left, hex(out, to - out).c_str());
    _XlcCloseConverter(conv);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // This comes before the database is opened because _XlcCurrentLC goes by the locale set here.
    if (std::setlocale(LC_ALL, argv[1]) == nullptr) {
        std::printf("no C library locale %s\n", argv[1]);
        return 1;
    }
    char* name = argc > 2 ? argv[2] : nullptr;
    XLCd lcd = name ? _XOpenLC(name) : _XlcCurrentLC();
    if (lcd == nullptr) {
        std::printf("no locale database\n");
        // A missing database is a result to compare, so it exits with 0, unlike a missing argument
        // (2) or C library locale (1).
        return 0;
    }
    XLCdGenericPart* gen = XLC_GENERIC_PART(lcd);
    std::printf("database %s, %d code sets:", lcd->core->name, gen->codeset_num);
    for (int i = 0; i < gen->codeset_num; ++i)
        std::printf(" %s", gen->codeset_list[i]->num_charsets ? gen->codeset_list[i]->charset_list[0]->name : "-");
    std::printf("\n");
    // Seven bytes: A, the pairs A4 40 and 88 40, a space and z. A converter that stops after the A
    // therefore prints "left 6".
    const std::string text = "A\xa4\x40\x88\x40 z";
    convert(lcd, XlcNMultiByte, XlcNCharSet, text);
    convert(lcd, XlcNMultiByte, XlcNCompoundText, text);
    convert(lcd, XlcNMultiByte, XlcNUtf8String, text);
    convert(lcd, XlcNMultiByte, XlcNWideChar, "Az");
    return 0;
}
