// The recordings' commands: the folder's takes registered and listed, recordings and their
// folders edited. Each takes the catalogue lock for its catalogue work only and announces a change
// with "recordings" {"kind":"changed"} after letting it go.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recording_records.hpp"
#include "lumbra_common/text.hpp"

namespace lumbra_app_lib {
namespace {

// Extension "wav" in any letter case, exactly three letters.
bool is_wav(const std::filesystem::path& path) {
    // extension() keeps its dot, so "take.WAV" gives ".WAV", four characters. A name without an
    // extension gives an empty text and is refused by its size.
    const std::string extension = path.extension().string();
    if (extension.size() != 4) return false;
    std::string lower;
    // Setting bit 0x20 lowers an ASCII letter: W, 0x57, becomes 0x77, w. The dot, 0x2E, has the
    // bit already and stays as it is.
    for (char c : extension) lower.push_back(static_cast<char>(c | 0x20));
    return lower == ".wav";
}

// Registers before it lists, so a take put in the folder since the last call is in this same
// answer. The lock is held from the folder scan to the last read, so that recordings and folders
// agree.
Answer recordings(const Context& context) {
    auto library = context.state->library.lock();
    if (!library) return std::unexpected(library.error());
    auto folder = record::recordings_dir();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    std::vector<std::filesystem::path> takes;
    // The error_code forms report a failure instead of throwing. A folder that cannot be opened
    // yields no takes, and a failure midway ends the loop with those found so far; either way the
    // command goes on to list what the catalogue holds. Subfolders are not entered.
    std::filesystem::directory_iterator entries(*folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (is_wav(entries->path())) takes.push_back(entries->path());
    }
    if (auto added = (*library)->register_recordings(takes); !added)
        return lumbra_common::fail(added.error().message());
    RecordingsList list;
    auto found = (*library)->recordings();
    if (!found) return lumbra_common::fail(found.error().message());
    list.recordings = std::move(*found);
    auto folders = (*library)->recording_folders();
    if (!folders) return lumbra_common::fail(folders.error().message());
    list.folders = std::move(*folders);
    return to_json(list);
}

Answer recordings_folder(const Context&) {
    auto folder = record::recordings_dir();
    if (!folder) return std::unexpected(folder.error());
    return Json(lumbra_common::path_text(*folder));
}

// Runs one catalogue edit under the lock and, when it succeeds, announces it after unlocking.
template <class Edit>
Answer edit_and_announce(const Context& context, Edit edit) {
    {
        // Reached through the app handle, because the rows that use this ask for Needs::app and
        // not for the state. A value the edit returns is dropped: the page gets null and learns of
        // the change from the event.
        auto library = context.app->state().library.lock();
        if (!library) return std::unexpected(library.error());
        if (auto done = edit(**library); !done) return lumbra_common::fail(done.error().message());
    }
    context.app->emit("recordings", recordings_changed());
    return Json(nullptr);
}

// The file of recording `id`, when it is one the recording commands may act on.
lumbra_common::Result<void> managed_recording(lumbra_library::Library& library, std::int64_t id) {
    // Called with the catalogue already locked, which is why it takes the library and not the
    // context. The result has two layers: an error when the lookup fails and an empty optional
    // when the id is unknown, so 7 would then answer "no recording 7".
    auto found = library.recording_path(id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return lumbra_common::fail("no recording " + std::to_string(id));
    return record::ensure_managed((*found)->path);
}

Answer move_recording(const Context& context, std::int64_t id, std::optional<std::int64_t> to) {
    // The check and the move share one lock, so no other command that takes it can change the row
    // between them.
    return edit_and_announce(context,
                             [&](lumbra_library::Library& library) -> lumbra_common::Result<void> {
                                 if (auto ours = managed_recording(library, id); !ours) return ours;
                                 return library.move_recording(id, to);
                             });
}

Answer set_archived(const Context& context, std::int64_t id, bool archived) {
    return edit_and_announce(context, [&](lumbra_library::Library& library) {
        return library.set_recording_archived(id, archived);
    });
}

Answer create_folder(const Context& context, std::string name) {
    // Capturing by reference is enough here and in the edits below, as the edit runs before
    // `edit_and_announce` returns.
    return edit_and_announce(context, [&](lumbra_library::Library& library) {
        return library.create_recording_folder(name);
    });
}

Answer rename_folder(const Context& context, std::int64_t id, std::string name) {
    return edit_and_announce(context, [&](lumbra_library::Library& library) {
        return library.rename_recording_folder(id, name);
    });
}

Answer delete_folder(const Context& context, std::int64_t id) {
    return edit_and_announce(context, [&](lumbra_library::Library& library) {
        return library.delete_recording_folder(id);
    });
}

Answer rename_recording(const Context& context, std::int64_t id, std::string name) {
    AppState& state = context.app->state();
    // Asked before the catalogue is locked, so neither call runs with this command holding the
    // lock; a recording refused here is left untouched.
    if (auto free = record::ensure_not_recording(state, record::recorder_view(state), id); !free)
        return std::unexpected(free.error());
    return edit_and_announce(context,
                             [&](lumbra_library::Library& library) -> lumbra_common::Result<void> {
                                 if (auto ours = managed_recording(library, id); !ours) return ours;
                                 auto renamed = library.rename_recording(id, name);
                                 if (!renamed) return std::unexpected(renamed.error());
                                 return {};
                             });
}

// The lock is held while the file goes to the trash, so no other command sees the row of a file
// that is already gone.
Answer trash_recording(const Context& context, std::int64_t id) {
    AppState& state = context.app->state();
    if (auto free = record::ensure_not_recording(state, record::recorder_view(state), id); !free)
        return std::unexpected(free.error());
    {
        auto library = state.library.lock();
        if (!library) return std::unexpected(library.error());
        auto found = (*library)->recordings();
        if (!found) return lumbra_common::fail(found.error().message());
        const lumbra_library::Recording* recording = nullptr;
        for (const auto& r : *found) {
            if (r.id == id) recording = &r;
        }
        if (!recording) return lumbra_common::fail("no such set");
        // The order matters: the path is checked before anything is touched, and the row goes
        // last, so a file that cannot be trashed keeps its recording in the list.
        if (auto ours = record::ensure_managed(recording->path); !ours)
            return std::unexpected(ours.error());
        if (auto trashed = record::trash_file(recording->path); !trashed)
            return std::unexpected(trashed.error());
        if (auto removed = (*library)->remove_recording(id); !removed)
            return lumbra_common::fail(removed.error().message());
    }
    // Outside the lock's block, so a listener that asks for the list at once does not wait for
    // this command. The failures above return earlier and announce nothing.
    context.app->emit("recordings", recordings_changed());
    return Json(nullptr);
}

// Registers and matches an audio file anywhere; anything else is refused before a row is added.
Answer make_tracklist(const Context& context, std::string path) {
    auto file = record::audio_file_to_match(path);
    if (!file) return std::unexpected(file.error());
    // The job can outlast this command, so it holds its own path text and its own copy of the app
    // handle, which shares ownership of the state; `context` must not be captured. The stop token
    // is passed on to `finish_take`.
    auto started = record::start_take_job(
        *context.app,
        [app = *context.app, path = lumbra_common::path_text(*file)](std::stop_token stop) {
            record::finish_take(app, path, std::nullopt, stop);
        });
    if (!started) return std::unexpected(started.error());
    return Json(nullptr);
}

Answer load_recording(const Context& context, std::int64_t id, std::optional<double> start,
                      bool play) {
    // Declared outside the block, so the path outlives the lock and the player is called after the
    // catalogue is let go.
    std::optional<lumbra_library::RecordingPath> found;
    {
        auto library = context.state->library.lock();
        if (!library) return std::unexpected(library.error());
        auto path = (*library)->recording_path(id);
        if (!path) return lumbra_common::fail(path.error().message());
        found = std::move(*path);
    }
    if (!found) return lumbra_common::fail("unknown recording");
    if (!context.state->player) return lumbra_common::fail("the player did not start");
    // Moving the path out leaves the duration as it was, so the order in which the arguments are
    // evaluated makes no difference. No start means 0.
    context.state->player->load_recording(id, std::move(found->path), found->duration,
                                          start.value_or(0), play);
    return Json(nullptr);
}

}  // namespace

// What a row asks for must match what its body dereferences: Needs::state for those reading
// context.state, Needs::app for those going through context.app, and nothing for the folder's
// path. A body that starts to use another part of the context needs its row changed too.
void register_recording_commands(CommandTable& table) {
    table.add(make_row("recordings", Needs::state, recordings));
    table.add(make_row("recordings_folder", Needs::nothing, recordings_folder));
    table.add(make_row("make_tracklist", Needs::app, make_tracklist, arg<std::string>("path")));
    table.add(make_row("player_load_recording", Needs::state, load_recording,
                       arg<std::int64_t>("id"), arg<std::optional<double>>("start"),
                       arg<bool>("play")));
    table.add(make_row("move_recording", Needs::app, move_recording, arg<std::int64_t>("id"),
                       arg<std::optional<std::int64_t>>("folderId")));
    table.add(make_row("rename_recording", Needs::app, rename_recording, arg<std::int64_t>("id"),
                       arg<std::string>("name")));
    table.add(make_row("trash_recording", Needs::app, trash_recording, arg<std::int64_t>("id")));
    table.add(make_row("set_recording_archived", Needs::app, set_archived, arg<std::int64_t>("id"),
                       arg<bool>("archived")));
    table.add(
        make_row("create_recording_folder", Needs::app, create_folder, arg<std::string>("name")));
    table.add(make_row("rename_recording_folder", Needs::app, rename_folder,
                       arg<std::int64_t>("id"), arg<std::string>("name")));
    table.add(
        make_row("delete_recording_folder", Needs::app, delete_folder, arg<std::int64_t>("id")));
}

}  // namespace lumbra_app_lib
