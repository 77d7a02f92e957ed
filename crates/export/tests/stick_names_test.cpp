// Names on the stick: cleaning, the analysis folder and the classic key names.
#include <gtest/gtest.h>

#include "lumbra_export/keys.hpp"
#include "lumbra_export/usb.hpp"
#include "stick_names.hpp"

namespace lumbra_export::usb {
namespace {

TEST(ExportStickNames, CleaningReplacesCutsAndTrims) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // U+0080 and U+009F take two bytes each but become one underscore each. A name of which
    // trimming leaves nothing becomes "_". With limit 3, "ab. cd" is cut to "ab." and then loses
    // the dot.
    const std::vector<Case> cases = {
        {"Plain", 60, "Plain"},
        {"a\"*/:<>?\\|b", 60, "a_________b"},
        {"tab\there\x7F", 60, "tab_here_"},
        {"c1\xC2\x80\xC2\x9F\xC2\xA0ok", 60, "c1__\xC2\xA0ok"},  // U+00A0 is kept inside
        {". . .", 60, "_"},
        {"...", 60, "_"},
        {"", 60, "_"},
        {"name. .", 60, "name"},
        {"  \xE3\x80\x80lead", 60, "lead"},              // leading Unicode white space goes
        {"trail\xE3\x80\x80", 60, "trail\xE3\x80\x80"},  // trailing: only dots and spaces
        {"\xC2\xA0 \xC2\xA0", 60, "_"},
        {"abcdef", 3, "abc"},
        {"ab. cd", 3, "ab"},  // cut first, then trimmed
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 3,
         "\xC3\xA4\xC3\xB6\xC3\xBC"},  // characters, not bytes
        {"\xF0\x9F\x8E\xB5x", 1, "\xF0\x9F\x8E\xB5"},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_name(c.in, c.limit), c.out) << c.in;
}

TEST(ExportStickNames, ExtensionsAndFileTypes) {
    struct Case {
        std::string name, stem, ext, lower;
        std::optional<std::uint16_t> type;
    };
    // The split is at the last dot, so "x.y.ogg" keeps "x.y" as its stem, and a dot at the very
    // start begins no extension. "dot." has the extension "." for split_name but an empty one for
    // extension().
    const std::vector<Case> cases = {
        {"a.mp3", "a", ".mp3", "mp3", 1},
        {"b.M4A", "b", ".M4A", "m4a", 4},
        {"c.aac", "c", ".aac", "aac", 4},
        {"d.FLAC", "d", ".FLAC", "flac", 5},
        {"e.wav", "e", ".wav", "wav", 11},
        {"f.aif", "f", ".aif", "aif", 12},
        {"g.aiff", "g", ".aiff", "aiff", 12},
        {"x.y.ogg", "x.y", ".ogg", "ogg", std::nullopt},
        {".hidden", ".hidden", "", "", std::nullopt},
        {"noext", "noext", "", "", std::nullopt},
        {"dot.", "dot", ".", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto [stem, ext] = split_name(c.name);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
        EXPECT_EQ(extension(c.name), c.lower) << c.name;
        EXPECT_EQ(file_type(extension(c.name)), c.type) << c.name;
    }
}

TEST(ExportStickNames, AnalysisFolderHashesUtf16Units) {
    EXPECT_EQ(anlz_dir("abc"), "/PIONEER/USBANLZ/P071/0001FB1B");
    // The same hash computed the long way: h = (h * 23497 + u) * 37813 + u over UTF-16 units.
    auto slow = [](std::u16string units) {
        std::uint32_t h = 0;
        // The unsigned arithmetic wraps at 2^32, and the remainder is taken once, at the end. For
        // "abc" h ends as 787941636, which modulo 200003 is 129819, the 0001FB1B expected above.
        // U+1F3B5 goes in as two units, its surrogate pair.
        for (char16_t u : units) h = (h * 23497u + u) * 37813u + u;
        return h % 200003u;
    };
    for (const auto& [utf8, utf16] : std::vector<std::pair<std::string, std::u16string>>{
             {"/Contents/A/UnknownAlbum/x.mp3", u"/Contents/A/UnknownAlbum/x.mp3"},
             {"/Contents/\xC3\x84/\xF0\x9F\x8E\xB5.mp3", u"/Contents/\u00C4/\U0001F3B5.mp3"}}) {
        const std::uint32_t h = slow(utf16);
        // Eight hex digits and the terminating zero. The remainder stays below 200003, so it fits
        // with leading zeros.
        char tail[9];
        std::snprintf(tail, sizeof tail, "%08X", h);
        EXPECT_TRUE(anlz_dir(utf8).ends_with(std::string("/") + tail)) << anlz_dir(utf8);
    }
}

TEST(ExportStickNames, ClassicKeys) {
    // By these cases one plus sign, spaces around the text, a leading zero and a small letter are
    // accepted. A second plus, a minus, a number outside 1 to 12 or a letter other than A and B
    // gives no name, and neither does "Am", which is a classic name already.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"8A", "Am"},   {"12b", "E"},  {" 1A ", "Abm"}, {"+11A", "F#m"}, {"1B", "B"},
        {"12A", "Dbm"}, {"0A", {}},    {"13A", {}},     {"A", {}},       {"8C", {}},
        {"", {}},       {"++8A", {}},  {"+A", {}},      {"-8A", {}},     {"8\xC3\x84", {}},
        {"Am", {}},     {"08A", "Am"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(keys::classic(text), name) << text;
}

}  // namespace
}  // namespace lumbra_export::usb
