#pragma once
// Annotated hex fixtures: a file image written out line by line with each field's offset, bytes
// and meaning, read back into its bytes for a byte-for-byte comparison.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumbra_export::hex {

struct Annotated {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> line_at;  // for each byte, its line in the file
    std::string error;
};

// Lines: "OFFSET  HEX HEX ...  ; note", "OFFSET  zeros END  ; note",
// "OFFSET  repeat N HEX ...  ; note", "OFFSET  end"; '#' starts a comment line. Each line's offset
// must be where the previous one ended, so no byte goes unaccounted.
inline Annotated parse(const std::string& file) {
    Annotated a;
    std::ifstream in(file);
    if (!in) a.error = "cannot open " + file;
    std::string line;
    std::size_t number = 0;
    auto bad = [&](const std::string& why) {
        a.error = file + ":" + std::to_string(number) + ": " + why;
    };
    while (a.error.empty() && std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line.substr(0, line.find(';')));
        std::string offset_text, word;
        words >> offset_text;
        if (std::stoul(offset_text, nullptr, 16) != a.bytes.size()) {
            bad("offset " + offset_text + " but the bytes so far end at " +
                std::to_string(a.bytes.size()));
            break;
        }
        std::vector<std::uint8_t> run;
        std::size_t copies = 1;
        words >> word;
        if (word == "end") break;
        if (word == "zeros") {
            words >> word;
            const std::size_t end = std::stoul(word, nullptr, 16);
            run.assign(end - a.bytes.size(), 0);
        } else {
            if (word == "repeat") {
                words >> copies >> word;
            }
            do {
                if (word.size() != 2) bad("not a byte: " + word);
                run.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
            } while (words >> word);
        }
        for (std::size_t c = 0; c < copies; ++c) {
            a.bytes.insert(a.bytes.end(), run.begin(), run.end());
            a.line_at.insert(a.line_at.end(), run.size(), number);
        }
    }
    return a;
}

}  // namespace lumbra_export::hex
