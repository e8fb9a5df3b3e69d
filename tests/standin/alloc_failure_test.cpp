// Allocation failure: every allocation that opening a converter makes fails
// in turn, one at a time, and gives null from the open function; the
// allocations that succeeded are freed (LeakSanitizer in the sanitizer build
// sees to that).  Convert calls allocate nothing, so a failing allocation
// changes nothing they do; should one ever allocate, its failure must give
// -1 with the caller's cursors, counts and output as they were.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin_host.h"

namespace {

constexpr unsigned char canary = 0xA5;

struct Case {
    const char* from_type;
    const char* to_type;
    std::string input;  // raw input units (bytes, or the bytes of wchar_t values)
    std::size_t in_unit;
    std::size_t out_unit;
    int room;  // output units
};

std::string wide_bytes(const std::wstring& w) {
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// ASCII, Big5, HKSCS and a composed pair, so that every converter has work
// for each class and its charset lookups.
const std::string mb_text = "A\xA4\x40\x88\x40\x88\x62z";
// The same characters as UTF-8, and Latin-1 text with a character the
// locale has (e9) and one it lacks (fe).
const std::string utf8_text = "A\xE4\xB8\x80\xF0\xA0\x80\x80\xC3\x8A\xCC\x84z";
const std::string latin1_text = "Caf\xE9 \xFE";
const std::string ct_text = std::string("\x1b(BA\x1b%/2??KAV-BIG5-1\xA4\x40") + "\x1b%/2??KAV-HKSCS-1\x88\x40";

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

std::vector<Case> cases() {
    const std::string wide = wide_bytes(L"A\x4E00\x00CA\x0304z");
    // The converters to "wideChar" get texts of a few kilobytes: more than
    // their gathering buffer holds at once.
    const std::string long_mb = repeated(mb_text, 512);
    const std::string long_ct = repeated(ct_text, 256);
    return {
        {"multiByte", "charSet", mb_text, 1, 1, 16},
        {"wideChar", "charSet", wide, sizeof(wchar_t), 1, 16},
        {"charSet", "multiByte", mb_text, 1, 1, 16},
        {"charSet", "wideChar", long_mb, 1, sizeof(wchar_t), 4096},
        {"multiByte", "char", mb_text, 1, 1, 16},
        {"multiByte", "compoundText", mb_text, 1, 1, 100},
        {"compoundText", "multiByte", ct_text, 1, 1, 16},
        {"compoundText", "wideChar", long_ct, 1, sizeof(wchar_t), 4096},
        {"wideChar", "compoundText", wide, sizeof(wchar_t), 1, 100},
        {"compoundText", "utf8String", ct_text, 1, 1, 64},
        {"multiByte", "wideChar", mb_text, 1, sizeof(wchar_t), 16},
        {"wideChar", "multiByte", wide, sizeof(wchar_t), 1, 16},
        {"utf8String", "multiByte", utf8_text, 1, 1, 16},
        {"multiByte", "utf8String", mb_text, 1, 1, 32},
        {"utf8String", "wideChar", utf8_text, 1, sizeof(wchar_t), 16},
        {"wideChar", "utf8String", wide, sizeof(wchar_t), 1, 32},
        {"utf8String", "compoundText", utf8_text, 1, 1, 100},
        {"multiByte", "string", mb_text, 1, 1, 16},
        {"wideChar", "string", wide, sizeof(wchar_t), 1, 16},
        {"string", "multiByte", latin1_text, 1, 1, 16},
        {"string", "wideChar", latin1_text, 1, sizeof(wchar_t), 16},
        {"utf8String", "string", utf8_text, 1, 1, 16},
    };
}

struct Outcome {
    int ret;
    long consumed;  // bytes
    long produced;  // bytes
    int from_left;
    int to_left;
    std::string output;  // the whole output buffer
};

Outcome convert(XlcConv conv, const Case& c) {
    const std::size_t out_bytes = c.room * c.out_unit;
    // wchar_t needs its alignment: the buffers are wchar_t storage.
    std::vector<wchar_t> in_aligned(c.input.size() / sizeof(wchar_t) + 1), out_aligned(out_bytes / sizeof(wchar_t) + 1);
    std::memcpy(in_aligned.data(), c.input.data(), c.input.size());
    std::memset(out_aligned.data(), canary, out_bytes);
    auto* in_start = reinterpret_cast<char*>(in_aligned.data());
    auto* out_start = reinterpret_cast<char*>(out_aligned.data());
    XPointer from = in_start, to = out_start;
    int from_left = static_cast<int>(c.input.size() / c.in_unit), to_left = c.room;
    XlcCharSet charset = nullptr;
    XPointer args[1] = {reinterpret_cast<XPointer>(&charset)};
    Outcome o;
    // Converters from "charSet" take args[0] for their input's charset.
    const int num_args = c.from_type == std::string("charSet") ? 0 : 1;
    o.ret = conv->methods->convert(conv, &from, &from_left, &to, &to_left, args, num_args);
    o.consumed = from - in_start;
    o.produced = to - out_start;
    o.from_left = from_left;
    o.to_left = to_left;
    o.output.assign(out_start, out_bytes);
    return o;
}

class AllocationFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("LOCPATH", LCBIG5HK_BUILD_LOCPATH, 1);
        std::setlocale(LC_ALL, "zh_HK.BIG5-HKSCS");  // the wide conversions' mapping
        standin::registrations.clear();
        lcd_ = _XlcHkbig5Loader("zh_HK.BIG5-HKSCS");
    }
    void TearDown() override { standin::mallocs_before_failure = -1; }

    static const standin::registration& find(const Case& c) {
        for (const auto& r : standin::registrations)
            if (r.from_type == c.from_type && r.to_type == c.to_type) return r;
        throw std::runtime_error("not registered");
    }

    static XLCd lcd_;
};

XLCd AllocationFailure::lcd_ = nullptr;

// The n-th allocation from here on fails; true afterwards when it did.
void fail_allocation(long n) { standin::mallocs_before_failure = n; }
bool allocation_failed() { return standin::mallocs_before_failure == -1; }

TEST_F(AllocationFailure, EachAllocationOfOpenAndConvertFailsInTurn) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.from_type) + " -> " + c.to_type);
        const auto& r = find(c);
        XlcConv plain = r.open(lcd_, c.from_type, lcd_, c.to_type);
        ASSERT_NE(plain, nullptr);
        const Outcome expected = convert(plain, c);
        plain->methods->close(plain);
        ASSERT_GE(expected.ret, 0);
        ASSERT_GT(expected.produced, 0);

        int failures = 0;
        for (long n = 0;; ++n) {
            ASSERT_LT(n, 16) << "more allocations than a converter makes";
            fail_allocation(n);
            XlcConv conv = r.open(lcd_, c.from_type, lcd_, c.to_type);
            if (allocation_failed()) {
                ++failures;
                EXPECT_EQ(conv, nullptr) << "the open function went on after its allocation failed";
                if (conv) conv->methods->close(conv);
                continue;
            }
            ASSERT_NE(conv, nullptr);
            const Outcome o = convert(conv, c);
            const bool failed = allocation_failed();
            standin::mallocs_before_failure = -1;
            conv->methods->close(conv);
            if (!failed) {
                // Past the last allocation: the call is as without failures.
                EXPECT_EQ(o.ret, expected.ret);
                EXPECT_EQ(o.output, expected.output);
                break;
            }
            ++failures;
            SCOPED_TRACE("allocation " + std::to_string(n) + " of the call failed");
            EXPECT_EQ(o.ret, -1);
            EXPECT_EQ(o.consumed, 0);
            EXPECT_EQ(o.produced, 0);
            EXPECT_EQ(o.from_left, static_cast<int>(c.input.size() / c.in_unit));
            EXPECT_EQ(o.to_left, c.room);
            EXPECT_EQ(o.output, std::string(c.room * c.out_unit, static_cast<char>(canary))) << "output written";
        }
        EXPECT_GE(failures, 1);
    }
}

// No convert call allocates, the wide conversions included: with every
// allocation failing, each call converts as it does otherwise.
TEST_F(AllocationFailure, ConvertCallsAllocateNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.from_type) + " -> " + c.to_type);
        const auto& r = find(c);
        XlcConv conv = r.open(lcd_, c.from_type, lcd_, c.to_type);
        ASSERT_NE(conv, nullptr);
        const Outcome expected = convert(conv, c);
        fail_allocation(0);
        const Outcome o = convert(conv, c);
        EXPECT_FALSE(allocation_failed()) << "the call allocated";
        standin::mallocs_before_failure = -1;
        EXPECT_EQ(o.ret, expected.ret);
        EXPECT_EQ(o.produced, expected.produced);
        EXPECT_EQ(o.output, expected.output);
        conv->methods->close(conv);
    }
}

}  // namespace
