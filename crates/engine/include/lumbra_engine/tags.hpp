#pragma once
// A file's own tag values, with the key text turned into Camelot notation and the BPM text into
// a number. Plain functions without state: any number of calls may run at once.

#include <filesystem>
#include <optional>
#include <string>

#include "lumbra_engine/error.hpp"

namespace lumbra_engine::tags {

struct Tags {
    std::optional<std::string> title = {};    // as the tag holds it, empty text included
    std::optional<std::string> artist = {};   // as the tag holds it
    std::optional<std::string> album = {};    // as the tag holds it
    std::optional<std::string> genre = {};    // as the tag holds it
    std::optional<std::string> comment = {};  // absent when blank; never trimmed
    std::optional<std::string> key = {};  // Camelot form of `key_text`, absent when it is no key
    std::optional<std::string> key_text = {};  // the initial-key item; absent when blank; untrimmed
    std::optional<float> bpm = {};             // the BPM item, else the integer-BPM item; only > 0

    bool operator==(const Tags&) const = default;
};

// Reads the tag of the format's primary kind, else the file's first tag. A readable file
// without any tag gives every field absent. Errors: the file cannot be opened, its type is not
// recognised or its tags cannot be parsed; a RIFF or AIFF file of more than 10,000 chunks counts
// as one whose tags cannot be parsed.
Result<Tags> read_tags(const std::filesystem::path& path);

}  // namespace lumbra_engine::tags
