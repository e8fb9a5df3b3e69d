// libX11's text-list calls in the locale: Xmb, Xwc and Xutf8 give the same
// properties for the same text in every style, and read every property
// back as iconv reads it.  Before the module made these conversions,
// libX11's per-character loops cut composed pairs, kept characters in the
// process's hidden state, looped for ever on tag characters, and its
// charset tables made other characters of UTF-8 and Latin-1 text.
#include "other_locales.h"
#include "xsuite.h"

#include <X11/Xutil.h>
#include <X11/Xatom.h>

namespace t = lcbig5hk_test;

namespace {

class TextLists : public t::XServerSuite {
protected:
    struct Property {
        int ret;
        Atom encoding;
        std::string value;
    };
    Property from_mb(const std::string& mb, XICCEncodingStyle style) {
        char* list[] = {const_cast<char*>(mb.c_str())};
        return made(XmbTextListToTextProperty(dpy_, list, 1, style, &prop_));
    }
    Property from_wide(const std::wstring& w, XICCEncodingStyle style) {
        wchar_t* list[] = {const_cast<wchar_t*>(w.c_str())};
        return made(XwcTextListToTextProperty(dpy_, list, 1, style, &prop_));
    }
    Property from_utf8(const std::string& u, XICCEncodingStyle style) {
        char* list[] = {const_cast<char*>(u.c_str())};
        return made(Xutf8TextListToTextProperty(dpy_, list, 1, style, &prop_));
    }

    struct Read {
        int ret, wide_ret, utf8_ret;  // what was dropped
        std::string mb, utf8;
        std::wstring wide;
    };
    // The first string of the property in each of the three kinds.
    Read read(const std::string& value, Atom encoding) {
        XTextProperty p{reinterpret_cast<unsigned char*>(const_cast<char*>(value.data())), encoding, 8, value.size()};
        Read r{};
        char** list = nullptr;
        wchar_t** wlist = nullptr;
        int count = 0;
        r.ret = XmbTextPropertyToTextList(dpy_, &p, &list, &count);
        if (count > 0) r.mb = list[0];
        if (list) XFreeStringList(list);
        r.wide_ret = XwcTextPropertyToTextList(dpy_, &p, &wlist, &count);
        if (count > 0) r.wide = wlist[0];
        if (wlist) XwcFreeStringList(wlist);
        r.utf8_ret = Xutf8TextPropertyToTextList(dpy_, &p, &list, &count);
        if (count > 0) r.utf8 = list[0];
        if (list) XFreeStringList(list);
        return r;
    }
    Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

private:
    Property made(int ret) {
        Property p{ret, prop_.encoding, std::string(reinterpret_cast<char*>(prop_.value), prop_.nitems)};
        XFree(prop_.value);
        return p;
    }
    XTextProperty prop_{};
};

// Text dense with the four composed pairs, U+00CA and U+00EA alone, HKSCS
// characters that libX11's tables map elsewhere, and Latin-1.
const std::string text_utf8 = "x\u00CA\u0304y\u00CA\u030C\u00EA\u0304\u00EA\u030C \u00CAA\u00EA\u4E00\u43F0\u00E9 Hong Kong";

TEST_F(TextLists, EveryStyleAgreesAndReadsBackAsIconv) {
    const std::string mb = t::iconv_dropping(text_utf8, "UTF-8", "BIG5-HKSCS");
    const std::wstring wide = t::to_wide(mb);
    ASSERT_EQ(t::to_hex(mb.substr(0, 4)), "78 88 62 79");
    for (XICCEncodingStyle style : {XStringStyle, XCompoundTextStyle, XTextStyle, XStdICCTextStyle, XUTF8StringStyle}) {
        SCOPED_TRACE("style " + std::to_string(style));
        const Property m = from_mb(mb, style), w = from_wide(wide, style), u = from_utf8(text_utf8, style);
        EXPECT_EQ(t::to_hex(w.value), t::to_hex(m.value));
        EXPECT_EQ(w.encoding, m.encoding);
        EXPECT_EQ(w.ret, m.ret);
        // libX11 copies the UTF-8 text itself into an XTextStyle property
        // (it converts only wide text there): no converter is asked.
        if (style != XTextStyle) {
            EXPECT_EQ(t::to_hex(u.value), t::to_hex(m.value));
            EXPECT_EQ(u.encoding, m.encoding);
            EXPECT_EQ(u.ret, m.ret);
        }
        const Read r = read(m.value, m.encoding);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.wide_ret, 0);
        EXPECT_EQ(r.utf8_ret, 0);
        if (style == XStringStyle) {
            // ISO 8859-1 holds the Latin-1 characters alone.
            const std::string latin1 = t::iconv_dropping(text_utf8, "UTF-8", "ISO-8859-1");
            EXPECT_EQ(t::to_hex(m.value), t::to_hex(latin1));
            EXPECT_EQ(t::to_hex(r.utf8), t::to_hex(t::iconv_dropping(latin1, "ISO-8859-1", "UTF-8")));
            continue;
        }
        EXPECT_EQ(m.ret, 0);
        EXPECT_EQ(t::to_hex(r.mb), t::to_hex(mb));
        EXPECT_TRUE(r.wide == wide);
        EXPECT_EQ(t::to_hex(r.utf8), t::to_hex(text_utf8));
    }
}

// UTF8_STRING and STRING properties of other clients: their characters as
// the locale has them, the others dropped and counted, none replaced.
TEST_F(TextLists, Utf8AndLatin1PropertiesKeepTheirCharacters) {
    struct Case {
        const char* encoding;
        std::string value;
        const char* value_charset;
    };
    const Case cases[] = {
        {"UTF8_STRING", "\u00E9\u00E9", "UTF-8"},           // libX11's tables: E9 E9, another character
        {"UTF8_STRING", "\u0416\u0436\u0436", "UTF-8"},     // ... and JIS X 0208 bytes read as Big5
        {"UTF8_STRING", "\u4E25\u4E66", "UTF-8"},           // ... and GB 2312 bytes
        {"UTF8_STRING", "\U000243F0 \u43F0 A", "UTF-8"},
        {"STRING", "Caf\xE9", "ISO-8859-1"},                // the right half of Latin-1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(t::to_hex(c.value));
        long dropped = 0;
        const std::string mb = t::iconv_dropping(c.value, c.value_charset, "BIG5-HKSCS", &dropped);
        const Read r = read(c.value, atom(c.encoding));
        EXPECT_EQ(t::to_hex(r.mb), t::to_hex(mb));
        EXPECT_TRUE(r.wide == t::to_wide(mb));
        EXPECT_EQ(r.ret, dropped);
        EXPECT_EQ(r.wide_ret, dropped);
    }
    // Wide text in STRING: its Latin-1 characters.
    const Property p = from_wide(L"\x00E9\x4E00", XStringStyle);
    EXPECT_EQ(t::to_hex(p.value), "E9");
    EXPECT_EQ(p.ret, 1);
}

// A wide character without bytes (a tag character, as in emoji flag
// sequences) is skipped in every style, and the call returns.
TEST_F(TextLists, TagCharactersAreSkipped) {
    const std::wstring w = L"A\U000E0001\x4E00";
    for (XICCEncodingStyle style : {XTextStyle, XStringStyle, XStdICCTextStyle, XCompoundTextStyle, XUTF8StringStyle}) {
        SCOPED_TRACE("style " + std::to_string(style));
        const Property p = from_wide(w, style);
        EXPECT_GE(p.ret, 1);
        EXPECT_NE(p.value.find('A'), std::string::npos) << t::to_hex(p.value);
    }
}

// Nothing is kept from one text to the next: a property that ends in the
// first byte of a pair leaves nothing behind for the next one.
TEST_F(TextLists, NothingCarriesOverBetweenProperties) {
    const Atom locale_text = atom("zh_HK.BIG5HK");
    const Read first = read(t::hex("41 A4"), locale_text);
    EXPECT_TRUE(first.wide == L"A");
    EXPECT_EQ(first.wide_ret, 1);
    // A4 41 is 乙; with the first A4 kept in a hidden state it read as 中A.
    const Read second = read(t::hex("A4 41"), locale_text);
    EXPECT_TRUE(second.wide == L"\x4E59");
    EXPECT_EQ(second.wide_ret, 0);
    EXPECT_EQ(second.utf8, "\u4E59");
}

}  // namespace
