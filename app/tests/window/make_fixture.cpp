// Builds the window tests' catalogue from a music folder the test made, as the program's own
// first refresh would, and prints `library_state` as answered in process, to compare with the
// window's answer.
//
// Usage: lumbra_window_fixture <music folder>   (the catalogue is the default one: set
// XDG_DATA_HOME first)
//        lumbra_window_fixture --synth <file.wav> <seed> <seconds>   writes a track the
//        fingerprint tells apart from every other seed's (mono, 44.1 kHz)

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>

#include "../../../crates/engine/tests/fingerprint/synth.hpp"
#include "../wav_fixture.hpp"

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/app_state.hpp"
#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/refresh.hpp"
#include "lumbra_library/library.hpp"

namespace {

int fail(const char* step, const lumbra_common::Error& error) {
    std::fprintf(stderr, "%s: %s\n", step, error.full().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--synth") {
        namespace synth = lumbra_engine::fingerprint::testing;
        const auto seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        const double seconds = std::strtod(argv[4], nullptr);
        if (!(seconds > 0.0)) {
            std::fputs("the length must be a positive number of seconds\n", stderr);
            return 2;
        }
        lumbra_app_lib::testing::write_pcm_wav(
            argv[2], synth::render(synth::make_track(seed, seconds), 44100), 44100);
        return 0;
    }
    if (argc != 2) {
        std::fputs(
            "usage: lumbra_window_fixture <music folder>\n"
            "       lumbra_window_fixture --synth <file.wav> <seed> <seconds>\n",
            stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    {
        auto library = lumbra_library::Library::open(lumbra_library::default_db_path());
        if (!library) return fail("open", library.error());
        if (auto r = library->set_root(root); !r) return fail("set root", r.error());
        if (auto r = library->sync(root); !r) return fail("sync", r.error());
        if (auto r = library->import_set_folders(root); !r) return fail("import", r.error());
        auto crates = library->crates();
        if (!crates) return fail("crates", crates.error());
        auto tracks = library->tracks();
        if (!tracks) return fail("tracks", tracks.error());
        if (crates->empty() || tracks->empty()) {
            std::fputs("the music folder gave no crate or no track\n", stderr);
            return 1;
        }
        std::vector<lumbra_library::TimelineClip> clips;
        for (const auto& track : *tracks) clips.push_back({track.id, std::nullopt});
        clips.back().mix_bars = 16.0;
        if (auto r = library->save_set("Warm-up", crates->front().id, clips); !r)
            return fail("save set", r.error());
    }

    auto state = lumbra_app_lib::make_app_state(lumbra_library::default_db_path());
    if (!state) return fail("state", state.error());
    // The program's own refresh then finds nothing left to do, so both answers agree.
    const lumbra_app_lib::AppHandle app(*state, nullptr);
    if (auto r = lumbra_app_lib::refresh_once(app); !r) return fail("refresh", r.error());
    lumbra_app_lib::Dispatcher dispatcher(app);
    std::promise<lumbra_app_lib::Answer> answered;
    const bool handled = dispatcher.invoke(
        "library_state", lumbra_app_lib::Json::object(),
        [&answered](lumbra_app_lib::Answer answer) { answered.set_value(std::move(answer)); });
    if (!handled) {
        std::fputs("library_state is not handled\n", stderr);
        return 1;
    }
    auto answer = answered.get_future().get();
    if (!answer) return fail("library_state", answer.error());
    std::puts(lumbra_app_lib::json_text(*answer).c_str());
    return 0;
}
