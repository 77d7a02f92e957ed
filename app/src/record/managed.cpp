// What the recording commands may touch on disk: only files inside the recordings folders the
// program keeps. A recording registered elsewhere (a tracklist made for an outside file) is still
// matched and played, never renamed, moved or trashed.

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/stream_decoder.hpp"

namespace lumbra_app_lib::record {
namespace {

// The path with every link and ".." resolved as far as it exists; the rest is taken as written.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto out = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path() : out;
}

// `path` lies below `folder` (both resolved), the folder itself not counting.
bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end() && !p->empty();
}

}  // namespace

lumbra_common::Result<void> ensure_managed(std::string_view path) {
    const char* home = std::getenv("HOME");
    const auto file = resolved(std::filesystem::path(std::string(path)));
    if (home && !file.empty()) {
        const std::filesystem::path music = std::filesystem::path(home) / "Music";
        for (const char* name : {"Lumbra Recordings", "tavik Recordings"}) {
            if (lies_in(file, resolved(music / name))) return {};
        }
    }
    return lumbra_common::fail("not in the recordings folder: " + std::string(path));
}

lumbra_common::Result<std::filesystem::path> audio_file_to_match(std::string_view path) {
    const std::string text(path);
    std::error_code error;
    const auto absolute = std::filesystem::absolute(text, error).lexically_normal();
    if (text.empty() || error) return lumbra_common::fail("not an audio file: " + text);
    const auto file = resolved(absolute);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
        return lumbra_common::fail("cannot read " + text + ": " +
                                   lumbra_common::os_error(errno).message());
    }
    if (!S_ISREG(st.st_mode) || !lumbra_engine::is_audio(file))
        return lumbra_common::fail("not an audio file: " + text);
    // The header is enough: a take is read by the streaming reader, anything else by a decoder
    // that opens its container.
    if (!lumbra_engine::fingerprint::open_wav_stream(file)) {
        if (auto opened = lumbra_engine::StreamDecoder::open(file); !opened)
            return lumbra_common::fail("not an audio file: " + text + ": " +
                                       opened.error().message());
    }
    return absolute;
}

}  // namespace lumbra_app_lib::record
