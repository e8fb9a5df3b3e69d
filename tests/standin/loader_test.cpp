// The loader and the converter objects, bound to a stand-in host.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "standin_host.h"

namespace {

class StandinLoader : public ::testing::Test {
protected:
    void SetUp() override {
        standin::registrations.clear();
        standin::created_names.clear();
        standin::fail_create = false;
        standin::generic_registrations_made = false;
        standin::mallocs_before_failure = -1;
    }
};

// Registrations are compared by position: entry i of the recorded list, of expected and of
// converts must describe the same conversion. A converter added to the module needs a row at the
// same index in both arrays.
TEST_F(StandinLoader, RegistersItsConvertersInOrder) {
    XLCd lcd = _XlcHkbig5Loader("zh_HK.BIG5-HKSCS");
    ASSERT_NE(lcd, nullptr);
    // Comparing the whole list also shows that the database was created exactly once.
    ASSERT_EQ(standin::created_names, std::vector<std::string>{"zh_HK.BIG5-HKSCS"});
    EXPECT_EQ(standin::created_methods, _XlcGenericMethods);
    EXPECT_TRUE(standin::generic_registrations_made);
    const std::pair<const char*, const char*> expected[] = {
        {"multiByte", "charSet"},    {"wideChar", "charSet"},      {"charSet", "multiByte"},
        {"charSet", "wideChar"},     {"multiByte", "char"},        {"multiByte", "compoundText"},
        {"compoundText", "multiByte"}, {"compoundText", "wideChar"}, {"wideChar", "compoundText"},
        {"compoundText", "utf8String"}, {"multiByte", "wideChar"},    {"wideChar", "multiByte"},
        {"utf8String", "multiByte"},   {"multiByte", "utf8String"},  {"utf8String", "wideChar"},
        {"wideChar", "utf8String"},    {"utf8String", "compoundText"}, {"multiByte", "string"},
        {"wideChar", "string"},        {"string", "multiByte"},      {"string", "wideChar"},
        {"utf8String", "string"},
    };
    // The convert operation each registration's converter gets, with the
    // fast paths kept off (those replace four of them, tested elsewhere).
    setenv("LCBIG5HK_FASTPATH", "0", 1);
    // A failed ASSERT returns from the test at once; the destructor still runs then, so the
    // variable does not stay set for the tests that follow.
    struct Unset {
        ~Unset() { unsetenv("LCBIG5HK_FASTPATH"); }
    } unset;
    const XlcConvertProc converts[] = {big5hk_mbstocs, big5hk_wcstocs, big5hk_cstombs,
                                       big5hk_cstowcs, big5hk_mbtocs,  big5hk_mbstocts,
                                       big5hk_ctstombs, big5hk_ctstowcs, big5hk_wcstocts,
                                       big5hk_ctstoutf8, big5hk_mbstowcs, big5hk_wcstombs,
                                       big5hk_utf8tombs, big5hk_mbstoutf8, big5hk_utf8towcs,
                                       big5hk_wcstoutf8, big5hk_utf8tocts, big5hk_mbstostr,
                                       big5hk_wcstostr, big5hk_strtombs, big5hk_strtowcs,
                                       big5hk_utf8tostr};
    // This has to be an ASSERT, because the loop below indexes registrations by the length of
    // expected and would run past the end of a shorter list.
    ASSERT_EQ(standin::registrations.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& r = standin::registrations[i];
        SCOPED_TRACE(r.from_type + " -> " + r.to_type);
        EXPECT_EQ(r.from_type, expected[i].first);
        EXPECT_EQ(r.to_type, expected[i].second);
        EXPECT_EQ(r.from_lcd, lcd);
        EXPECT_EQ(r.to_lcd, lcd);
        XlcConv conv = r.open(lcd, r.from_type.c_str(), lcd, r.to_type.c_str());
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->methods->convert, converts[i]);
        // libX11 takes a null reset operation to mean that there is nothing to reset.
        EXPECT_EQ(conv->methods->reset, nullptr);
        // The state is the database pointer itself, not a structure around it. The tests that
        // build an XlcConvRec by hand rely on the same layout.
        EXPECT_EQ(reinterpret_cast<XLCd>(conv->state), lcd);
        conv->methods->close(conv);
    }
}

TEST_F(StandinLoader, FailedDatabaseRegistersNothing) {
    // _XlcCreateLC now returns null, so the loader has to give up before its first
    // _XlcSetConverter call, which would otherwise be recorded with a null database.
    standin::fail_create = true;
    EXPECT_EQ(_XlcHkbig5Loader("zh_HK.BIG5-HKSCS"), nullptr);
    EXPECT_TRUE(standin::registrations.empty());
}

TEST_F(StandinLoader, OpenUsesTheSourceDatabaseAndGivesSeparateObjects) {
    XLCd lcd = _XlcHkbig5Loader("zh_HK.BIG5-HKSCS");
    // The target is a different database from the source, so the check on a->state can tell which
    // of the two the open function kept.
    XLCd other = standin::make_lcd({1, 2, 2});
    const auto& r = standin::registrations[0];
    XlcConv a = r.open(lcd, "multiByte", other, "charSet");
    XlcConv b = r.open(lcd, "multiByte", other, "charSet");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<XLCd>(a->state), lcd);
    // Closing a first is the point of the order: if the two shared one allocation, b would be used
    // after it was freed.
    a->methods->close(a);
    // b still converts after a is gone.
    char in[] = "AB", out[4];
    XPointer from = in, to = out;
    int from_left = 2, to_left = 4;
    // No argument array is passed, so the converter must do without a place to report the charset.
    // Both letters are ASCII, so a single call takes the whole input and returns 0.
    EXPECT_EQ(b->methods->convert(b, &from, &from_left, &to, &to_left, nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(out, "AB", 2), 0);
    b->methods->close(b);
}

// The convert operations are exported: a record of the caller's own, with
// the database as its state, converts as the module's object does, and both
// see the database's code sets and their char_size (here 1, 2, 1).
TEST_F(StandinLoader, ExportedOperationsTakeARecordOfTheCallersOwn) {
    // Called only to fill registrations; the database it returns is not used. The converter is
    // opened on the one made below, whose third code set has char_size 1 instead of the usual 2.
    _XlcHkbig5Loader("zh_HK.BIG5-HKSCS");
    XLCd lcd = standin::make_lcd({1, 2, 1});
    XlcConv own = standin::registrations[0].open(lcd, "multiByte", lcd, "charSet");
    ASSERT_NE(own, nullptr);
    // The members are close, convert and reset. With close null, the foreign record cannot be
    // closed through its methods; it lives on the stack, and only own is closed at the end.
    XlcConvMethodsRec methods{nullptr, big5hk_mbstocs, nullptr};
    XlcConvRec foreign{&methods, reinterpret_cast<XPointer>(lcd)};
    for (XlcConv conv : {own, &foreign}) {
        char in[] = "\x88\x40\x88\x40", out[8];
        XPointer from = in, to = out;
        int from_left = 4, to_left = 8;
        XlcCharSet charset = nullptr;
        XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
        EXPECT_EQ(big5hk_mbstocs(conv, &from, &from_left, &to, &to_left, args, 1), 0);
        EXPECT_EQ(from_left, 0);
        EXPECT_EQ(to_left, 4);  // two characters of the HKSCS code set, each charged its 2 bytes
        ASSERT_NE(charset, nullptr);
        // A char_size of 1 rules out the code set at index 1, whose size is 2, and shows that the
        // value comes from this database, while to_left above still went down by 2 for each
        // character.
        EXPECT_EQ(charset->char_size, 1);
    }
    own->methods->close(own);
}

// Locale data whose code set has no charset: the converters to "charSet"
// take it for a missing code set (-1) instead of reading a charset that is
// not there.
TEST_F(StandinLoader, CodeSetWithoutCharsetsIsMissing) {
    XLCd lcd = standin::make_lcd({1, 2, 2});
    // Only the count changes; charset_list still points to a valid charset. A converter that
    // ignored the count would therefore succeed instead of crashing, and the -1 below would catch
    // it.
    XLC_GENERIC_PART(lcd)->codeset_list[1]->num_charsets = 0;
    XlcConvMethodsRec methods{nullptr, big5hk_mbstocs, nullptr};
    XlcConvRec conv{&methods, reinterpret_cast<XPointer>(lcd)};
    // The functions are called directly, so the convert member of methods plays no part; the
    // record only carries the database.
    for (XlcConvertProc convert : {big5hk_mbstocs, big5hk_mbtocs}) {
        char mb[] = "\xA4\x40", out[8];
        XPointer from = mb, to = out;
        int from_left = 2, to_left = 8;
        XlcCharSet charset = nullptr;
        XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
        EXPECT_EQ(convert(&conv, &from, &from_left, &to, &to_left, args, 1), -1);
        EXPECT_EQ(to, out);
    }
}

TEST_F(StandinLoader, OpenWhoseAllocationFailsGivesNull) {
    XLCd lcd = _XlcHkbig5Loader("zh_HK.BIG5-HKSCS");
    for (const auto& r : standin::registrations) {
        // Set again for each converter, because the failing malloc puts the counter back to -1. An
        // open function that allocated nothing would return an object and fail the check.
        standin::mallocs_before_failure = 0;
        EXPECT_EQ(r.open(lcd, r.from_type.c_str(), lcd, r.to_type.c_str()), nullptr) << r.from_type << " -> " << r.to_type;
    }
}

}  // namespace
