#include "lumbra_common/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumbra_common {
namespace {

struct LossyCase {
    std::string input;
    std::string expected;
};

TEST(Text, LossyUtf8ReplacesEachMaximalSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},      // truncated two-byte sequence
        {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xED\xA0\x80", r + r + r},  // surrogate: lead's second byte out of range
        {"\xF0\x9F\x8E", r},          // truncated four-byte sequence
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    }
}

TEST(Text, SplitKeepsEveryPiece) {
    const struct {
        std::string_view text;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {"a::b", {"a", "", "b"}},
        {":a:", {"", "a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, ':'), c.pieces) << c.text;
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    const LossyCase cases[] = {
        {"  deep house \t\n", "deep house"},
        {"\xE2\x80\x83"
         "em\xC2\xA0space\xE3\x80\x80",
         "em\xC2\xA0space"},  // U+2003 ... U+3000
        {"   ", ""},
        {"", ""},
        {"\xE2\x80\x8B"
         "zw",
         "\xE2\x80\x8B"
         "zw"},  // U+200B is not White_Space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected) << c.input;
}

TEST(Text, FullCaseMappings) {
    EXPECT_EQ(to_lower_full("Deep HOUSE"), "deep house");
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // İ has a two-code-point lower case
    EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                            "e"),
              "STRASSE");
    EXPECT_EQ(capitalize_first("\xC3\x9F"
                               "uper set"),
              "SSuper set");
    EXPECT_EQ(capitalize_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(capitalize_first(""), "");
}

TEST(Text, NfcComposes) {
    EXPECT_EQ(to_nfc("A\xCC\x88rger"), "\xC3\x84rger");  // A + combining diaeresis
    EXPECT_EQ(to_nfc("\xC3\x84rger"), "\xC3\x84rger");   // already composed
    EXPECT_EQ(to_nfc("\xE2\x84\xAB"), "\xC3\x85");       // the angstrom sign is Å
    EXPECT_EQ(to_nfc("a\xFF"), "a\xEF\xBF\xBD");         // invalid UTF-8 replaced
}

}  // namespace
}  // namespace lumbra_common

#include "lumbra_common/total_order.hpp"

namespace lumbra_common {
namespace {

TEST(TotalOrder, KeysSortFloatsInIeeeTotalOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float in_order[] = {-nan, -inf, -1.5f, -0.0f, 0.0f, 1e-45f, 2.0f, inf, nan};
    for (std::size_t i = 1; i < std::size(in_order); ++i) {
        EXPECT_LT(total_order_key(in_order[i - 1]), total_order_key(in_order[i])) << i;
        EXPECT_LT(total_order_key(static_cast<double>(in_order[i - 1])),
                  total_order_key(static_cast<double>(in_order[i])))
            << i;
    }
}

}  // namespace
}  // namespace lumbra_common
