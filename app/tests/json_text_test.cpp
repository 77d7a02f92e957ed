/*
 * Holds json_text to the text that the JSON library's own dump gives for scalars, strings and
 * nested values. Invalid UTF-8 and non-finite numbers are checked against results written out by
 * hand, and random doubles by parsing them back. The reply cases pin the envelope that reply_text
 * puts around a value or an error.
 */
#include "lumbra_app_lib/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace lumbra_app_lib {
namespace {

TEST(JsonText, WritesWhatDumpWrites) {
    // The two integers are the lowest signed and the highest unsigned 64-bit values, where a wrong
    // integer type would show.
    const Json cases[] = {
        nullptr,
        true,
        Json(-9223372036854775807LL - 1),
        Json(18446744073709551615ULL),
        16.0,
        0.1,
        -8.2,
        1e-5,
        1e300,
        "plain",
        "quote \" backslash \\ slash / tab \t newline \n bell \x07 del \x7f",
        "café 夜 \xF0\x9F\x8E\xA7",
        Json::array(),
        Json::object(),
        Json::parse(R"({"b":[1,{"c":null}],"a":"x","z":{"y":[[],[2.5]]}})"),
    };
    for (const auto& value : cases) EXPECT_EQ(json_text(value), value.dump());
    // JSON has no form for NaN or infinity, so both become null.
    EXPECT_EQ(json_text(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each rejected byte gets its own U+FFFD: two for the overlong pair, three for the surrogate,
    // four for F4 90 80 80, which lies above U+10FFFF. The split literals keep `b` from being read
    // as part of the hex escape.
    const Case cases[] = {
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xF4\x90\x80\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},  // the euro sign stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text(c.in), c.out);
        // What is written is valid JSON text.
        EXPECT_TRUE(Json::accept(json_text(c.in)));
    }
}

// Plain runs are scanned eight bytes at a time: each byte that needs more than a copy is found
// at every place of a longer text, its neighbours unchanged.
TEST(JsonText, EverySpecialByteAtEveryPlaceOfALongerText) {
    std::vector<std::string> specials;
    // The count-and-character form also keeps the zero byte, at which a C string would end.
    for (int c = 0; c < 0x20; ++c) specials.emplace_back(1, static_cast<char>(c));
    for (const char* text : {"\"", "\\", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA7"}) {
        specials.emplace_back(text);
    }
    for (const auto& special : specials) {
        // The text has 20 letters, so 0 to 20 runs from before the first to after the last, across
        // the eight-byte edges at 8 and 16.
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string text = "abcdefghijklmnopqrst";
            text.insert(at, special);
            EXPECT_EQ(json_text(text), Json(text).dump()) << at << ": " << Json(special).dump();
        }
    }
    for (std::size_t at = 0; at <= 20; ++at) {
        std::string text = "abcdefghijklmnopqrst";
        std::string expected = "\"" + text + "\"";
        text.insert(at, "\xFF");
        // The expected text opens with a quote, so everything sits one further along: a bad byte
        // at 0 is replaced at index 1.
        expected.insert(at + 1, "\xEF\xBF\xBD");
        EXPECT_EQ(json_text(text), expected) << at;
    }
}

TEST(JsonText, RandomValuesReadBackUnchanged) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    Json list = Json::array();
    for (int i = 0; i < 2000; ++i) {
        const double x = real(random);
        list.push_back(Json::array({x, x / 1e9, std::round(x), static_cast<double>(random())}));
    }
    // The comparison is exact, so the digits written must lead back to the same double.
    EXPECT_EQ(Json::parse(json_text(list)), list);
}

TEST(JsonText, Replies) {
    EXPECT_EQ(reply_text(Answer(Json::parse(R"({"a":[1]})"))), R"({"ok":true,"value":{"a":[1]}})");
    EXPECT_EQ(reply_text(Answer(nullptr)), R"({"ok":true,"value":null})");
    // Only the outer message reaches the reply; the cause is left out.
    EXPECT_EQ(reply_text(Answer(
                  std::unexpected(lumbra_common::Error("outer", lumbra_common::Error("cause"))))),
              R"({"ok":false,"error":"outer"})");
    EXPECT_EQ(reply_text(lumbra_common::fail("unknown command `x\"`")),
              R"({"ok":false,"error":"unknown command `x\"`"})");
}

}  // namespace
}  // namespace lumbra_app_lib
