// The window's pure decisions: which addresses load, which files are served under which type.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "shell/answer_store.hpp"
#include "shell/assets.hpp"
#include "shell/navigation.hpp"
#include "shell/test_switches.hpp"

namespace lumbra_app_lib::shell {
namespace {

// The address and whether the user clicked a link decide together. The app's own scheme is allowed
// with or without a click, a click on web and mail addresses hands them off, and the remaining
// rows are refused even when clicked.
TEST(Navigation, OnlyTheAppSchemeLoadsAndOnlyFollowedLinksLeave) {
    struct Case {
        const char* uri;
        bool link_click;
        Navigation expected;
    };
    // Schemes match whatever their case, but as a whole: "lumbrax" merely begins with the app's
    // scheme and "lumbra" has no colon, so both are refused.
    const Case cases[] = {
        {"lumbra://app/index.html", false, Navigation::allow},
        {"LUMBRA://app/index.html", false, Navigation::allow},
        {"lumbra://app/index.html", true, Navigation::allow},
        {"https://example.org/", true, Navigation::hand_off},
        {"HTTP://example.org/", true, Navigation::hand_off},
        {"mailto:someone@example.org", true, Navigation::hand_off},
        // Set by script or a driver, not followed by the user: dropped, nothing is opened.
        {"https://example.org/", false, Navigation::refuse},
        {"mailto:someone@example.org", false, Navigation::refuse},
        {"file:///etc/passwd", true, Navigation::refuse},
        {"file:///etc/passwd", false, Navigation::refuse},
        {"about:blank", false, Navigation::refuse},
        {"javascript:alert(1)", true, Navigation::refuse},
        {"data:text/html,<p>x</p>", false, Navigation::refuse},
        {"lumbrax://app/", false, Navigation::refuse},
        {"lumbra", false, Navigation::refuse},
        {"", false, Navigation::refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation(c.uri, c.link_click), c.expected)
            << c.uri << " link_click=" << c.link_click;
}

TEST(Assets, TypesAreExplicitAndPathsStayInsideThePage) {
    // A nullopt type means that the name must get no type at all, not some general fallback.
    struct TypeCase {
        const char* name;
        std::optional<std::string> type;
    };
    // Only a known ending after the last dot of the last path segment counts, in either case.
    // "archive.tar.gz" is judged by "gz", and the dot in "dir.js/readme" belongs to the directory.
    const TypeCase types[] = {
        {"index.html", "text/html"},     {"app.js", "text/javascript"},
        {"app.CSS", "text/css"},         {"fonts/geist-400.woff2", "font/woff2"},
        {"logo.svg", "image/svg+xml"},   {"icon.png", "image/png"},
        {"licenses.txt", "text/plain"},  {"archive.tar.gz", std::nullopt},
        {"Makefile", std::nullopt},      {".hidden", std::nullopt},
        {"dir.js/readme", std::nullopt},
    };
    for (const auto& c : types) {
        const auto type = mime_type_for(c.name);
        // Both sides become optional strings, so text is compared with text and a missing type
        // equals only nullopt.
        EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.type) << c.name;
    }

    struct PathCase {
        const char* uri_path;
        std::optional<std::string> resource;
    };
    // An empty path and "/" both give the index page. Any other path needs a leading slash and is
    // refused for an empty, "." or ".." segment or a backslash; "/fonts/" fails because its last
    // segment is empty.
    const PathCase paths[] = {
        {"", "/local/lumbra/app/page/index.html"},
        {"/", "/local/lumbra/app/page/index.html"},
        {"/app.js", "/local/lumbra/app/page/app.js"},
        {"/fonts/a.woff2", "/local/lumbra/app/page/fonts/a.woff2"},
        {"/../shell/bridge.js", std::nullopt},
        {"/fonts/../../shell/bridge.js", std::nullopt},
        {"/./app.js", std::nullopt},
        {"//app.js", std::nullopt},
        {"/fonts/", std::nullopt},
        {"/a\\b.js", std::nullopt},
        {"app.js", std::nullopt},
    };
    for (const auto& c : paths) EXPECT_EQ(resource_path_for(c.uri_path), c.resource) << c.uri_path;
}

// The dumped text is compared, so key order and spacing count as well as the values.
TEST(TestSwitches, OnlySetSwitchesReachThePage) {
    EXPECT_EQ(page_test_switches({}).dump(), "{}");
    // An empty chooser is still a set one and reaches the page as ""; only nullopt leaves the key
    // out.
    EXPECT_EQ(page_test_switches({.chooser = ""}).dump(), R"({"chooser":""})");
    EXPECT_EQ(page_test_switches({.chooser = "/music"}).dump(), R"({"chooser":"/music"})");
    EXPECT_EQ(page_test_switches({.chooser = std::nullopt, .gallery = true}).dump(),
              R"({"gallery":true})");
    EXPECT_EQ(page_test_switches({.chooser = "", .gallery = true}).dump(),
              R"({"chooser":"","gallery":true})");
    // A false switch is left out just like an unset one, not written as false.
    EXPECT_EQ(page_test_switches({.chooser = std::nullopt, .gallery = false, .chat = true}).dump(),
              R"({"chat":true})");
}

TEST(AnswerStore, EachAnswerIsHandedOutOnceUnderItsOwnTicket) {
    AnswerStore store;
    const std::string first = store.put("one");
    const std::string second = store.put("two");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 32u);
    // The second ticket is redeemed first, which shows that answers are found by ticket and not by
    // order of arrival.
    EXPECT_EQ(store.take(second), "two");
    EXPECT_EQ(store.take(second), std::nullopt);
    EXPECT_EQ(store.take("0123456789abcdef0123456789abcdef"), std::nullopt);
    // The first answer has not been taken yet, so the nullopt below can only come from clear().
    store.clear();
    EXPECT_EQ(store.take(first), std::nullopt);
}

TEST(AsciiJson, WellFormedCharactersBecomeEscapesAndMalformedBytesStay) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Worked example for the pair: f0 9f 98 80 is U+1F600; less 0x10000 that is 0xF600, whose
    // upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00. The literals with a stray
    // byte are split after \x80 because the following b would be read as another hex digit.
    const Case cases[] = {
        {"plain ASCII", R"({"a":"b\"c"})", R"({"a":"b\"c"})"},
        {"two bytes", "[\"caf\xc3\xa9\"]", R"(["caf\u00e9"])"},
        {"three bytes", "[\"\xe5\xa4\x9c\"]", R"(["\u591c"])"},
        {"the last before surrogates", "[\"\xed\x9f\xbf\"]", R"(["\ud7ff"])"},
        {"four bytes, a surrogate pair", "[\"\xf0\x9f\x98\x80\"]", R"(["\ud83d\ude00"])"},
        {"the last code point", "[\"\xf4\x8f\xbf\xbf\"]", R"(["\udbff\udfff"])"},
        {"a stray continuation byte",
         "[\"a\x80"
         "b\xc3\xa9\"]",
         "[\"a\x80"
         "b\\u00e9\"]"},
        {"an overlong two bytes", "[\"\xc0\xaf\"]", "[\"\xc0\xaf\"]"},
        {"an overlong three bytes", "[\"\xe0\x80\xaf\"]", "[\"\xe0\x80\xaf\"]"},
        {"an encoded surrogate", "[\"\xed\xa0\x80\"]", "[\"\xed\xa0\x80\"]"},
        {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "[\"\xf4\x90\x80\x80\"]"},
        {"cut short before ASCII", "[\"\xe2\x82\"]", "[\"\xe2\x82\"]"},
        {"cut short at the end", "\"\xe2\x82", "\"\xe2\x82"},
        {"never a lead byte", "[\"\xff\xfe\"]", "[\"\xff\xfe\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_json(c.text), c.expected) << c.what;

    // A text like the library's answer: the same value, and nothing above 0x7f left in it.
    Json value = Json::object();
    value["tracks"] = Json::array();
    const char* names[] = {"Caf\xc3\xa9 del Mar", "\xe5\xa4\x9c tape", "s\xc3\xb8ren's \"live\"",
                           "\xf0\x9f\x8e\xa7 mix", "plain"};
    // Each name appears 40 times, and 120.5 + i is exact in binary, so the comparison after
    // parsing has no rounding to allow for.
    for (int i = 0; i < 200; ++i)
        value["tracks"].push_back({{"id", i}, {"title", names[i % 5]}, {"bpm", 120.5 + i}});
    const std::string text = value.dump();
    const std::string ascii = ascii_json(text);
    // Where char is signed, a byte such as 0xc3 is negative and would pass the comparison without
    // the cast.
    EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(Json::parse(ascii), value);

    // The bridge's reply: a large answer written ahead is the ASCII form of its reply; any other
    // answer is its reply as it is.
    std::string large = "[";
    while (large.size() < AnswerStore::fetch_threshold) large += "\"caf\xc3\xa9 \xe5\xa4\x9c\",";
    // Each round leaves a trailing comma, so a last element is needed before the bracket to keep
    // the array valid JSON.
    large += "0]";
    // The third answer holds the same large text as an ordinary Json string, so size alone does
    // not bring the ASCII form; the second is written ahead but small.
    const Answer answers[] = {Answer(written_json(large)),
                              Answer(written_json("[\"caf\xc3\xa9\"]")), Answer(Json(large)),
                              Answer(lumbra_common::fail("caf\xc3\xa9"))};
    EXPECT_EQ(page_reply(answers[0]), ascii_json(reply_text(answers[0])));
    // Without this check the line above would also pass if the reply held nothing to escape.
    EXPECT_NE(page_reply(answers[0]), reply_text(answers[0]));
    for (const auto& a : std::span(answers).subspan(1)) EXPECT_EQ(page_reply(a), reply_text(a));
}

}  // namespace
}  // namespace lumbra_app_lib::shell
