#pragma once
// Runs the separately written analysis-file reader (tests/reader/anlz_read.py) over a file image
// and returns what it printed: the decoded sections and the faults it found.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader.hpp"

namespace lumbra_export::anlz::test {

struct Reading {
    int status = -1;      // 0: no fault found; 1: faults in "problems"; -1: no reading
    nlohmann::json json;  // {"header", "file_length", "sections": [...], "problems": [...]}

    // The decoded sections with tag `tag`, in file order.
    std::vector<nlohmann::json> all(const std::string& tag) const {
        std::vector<nlohmann::json> out;
        for (const auto& s : json["sections"]) {
            if (s["tag"] == tag) out.push_back(s);
        }
        return out;
    }
    nlohmann::json one(const std::string& tag) const {
        const auto found = all(tag);
        return found.size() == 1 ? found[0] : nlohmann::json();
    }
    std::vector<std::string> tags() const {
        std::vector<std::string> out;
        for (const auto& s : json["sections"]) out.push_back(s["tag"]);
        return out;
    }
    std::string problems() const {
        std::string text;
        if (json.is_object() && json.contains("problems")) {
            for (const auto& p : json["problems"]) text += p.get<std::string>() + "\n";
        }
        return text;
    }
};

// One reader run over several images, one Reading each, in order. Every Reading is empty
// (status -1) when the reader could not run.
inline std::vector<Reading> read_anlz(const std::vector<std::vector<std::uint8_t>>& images) {
    const auto dir = pdb::test::scratch_dir() / ("anlz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string command = std::string(LUMBRA_PYTHON) + " '" + LUMBRA_ANLZ_READER + "'";
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto file = dir / (std::to_string(i) + ".anlz");
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(images[i].data()),
                  static_cast<std::streamsize>(images[i].size()));
        command += " '" + file.string() + "'";
    }
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    std::vector<Reading> readings(images.size());
    std::size_t at = 0;
    for (auto& r : readings) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        r.json = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
        if (r.json.is_object() && r.json.contains("problems")) {
            r.status = r.json["problems"].empty() ? 0 : 1;
        }
        at = end + 1;
    }
    return readings;
}

inline Reading read_anlz(const std::vector<std::uint8_t>& image) {
    return read_anlz(std::vector<std::vector<std::uint8_t>>{image})[0];
}

}  // namespace lumbra_export::anlz::test
