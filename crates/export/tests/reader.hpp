#pragma once
// Runs the separately written reader (tests/reader/pdb_read.py) over an image and returns what it
// printed: the decoded database and the faults it found.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "image.hpp"

namespace lumbra_export::pdb::test {

struct Reading {
    int status = -1;      // 0: no fault found; 1: faults in "problems"; 2: unreadable
    nlohmann::json json;  // {"header", "file_pages", "tables": [...], "problems": [...]}
};

inline std::filesystem::path scratch_dir() {
    const char* dir = std::getenv("LUMBRA_TEST_TMP");
    return dir != nullptr ? dir : std::filesystem::temp_directory_path();
}

inline Reading read_image(const Image& image) {
    const auto file = scratch_dir() / ("pdb_" + std::to_string(::getpid()) + ".pdb");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    const std::string command = std::string(LUMBRA_PYTHON) + " '" + LUMBRA_PDB_READER + "' '" +
                                file.string() + "' 2>/dev/null";
    std::string out;
    Reading reading;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        const int status = ::pclose(pipe);
        reading.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(file);
    reading.json = nlohmann::json::parse(out, nullptr, false);
    return reading;
}

// The reader's faults, one per line, for failure messages.
inline std::string problems(const Reading& r) {
    std::string text;
    if (r.json.is_object() && r.json.contains("problems")) {
        for (const auto& p : r.json["problems"]) text += p.get<std::string>() + "\n";
    }
    return text;
}

}  // namespace lumbra_export::pdb::test
