#pragma once
// Recordings: where takes live and what they are called, and the work on recordings that a
// refresh also runs.
//
// Threading: every function runs on the caller's thread; backfill_fingerprints takes the
// catalogue lock only to read the work list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib::record {

// "Music/Lumbra Recordings" under $HOME when that is a folder, else "Music/tavik Recordings"
// (which the recorder creates with the first take). HOME is read here, not through home_dir(),
// which would fall back to the working folder.
lumbra_common::Result<std::filesystem::path> recordings_dir();

// The file a new take named `name` is written to in `folder`: "/", ":" and NUL become "-", and
// " 2", " 3", ... is added while a file of that name exists. A name too long for a file name is
// shortened, at a character boundary, before the number and ".wav" are added. Error: "cannot name
// the take {path}: {system error}" when a name's existence cannot be told (no access to the
// folder, a folder that is a file, a path too long).
lumbra_common::Result<std::filesystem::path> take_path(const std::filesystem::path& folder,
                                                       std::string_view name);

// The first input channel of channel pair `pair` (pair 0: channels 1-2). A pair whose first
// channel does not fit 16 bits gives 65535, which the recorder's pair check refuses, instead of
// wrapping round to another pair.
std::uint16_t first_channel(std::uint16_t pair);

// Starts a take named `name` on input channel pair `pair` in the recordings folder and answers
// its file's path at once; whether it started shows in the recorder's status. Errors: the
// recordings folder's and take_path's; the recorder is then not asked.
lumbra_common::Result<std::string> record_start(AppState& state, std::string_view name,
                                                std::uint16_t pair);

// Stops the take, then on a take job reads the recorder's status every 100 ms: once it no longer
// records, the take in the status (if any) is finished. After 10 s of readings it gives up; the
// next `recordings` still registers the file. Error: "failed to spawn thread".
lumbra_common::Result<void> record_stop(const AppHandle& app);

// What the take guard needs of the recorder.
struct RecorderView {
    bool recording = false;
    std::optional<std::string> take_path;  // the current (or last) take's file
};
// The recorder's state as the guard sees it; nothing records without a recorder.
RecorderView recorder_view(const AppState& state);

// The take guard: "Still recording: stop the take first" when `id` is the recording being
// written. Takes the catalogue lock; its errors are returned.
lumbra_common::Result<void> ensure_not_recording(AppState& state, const RecorderView& recorder,
                                                 std::int64_t id);

// Passes only for a path that, links and ".." resolved, lies inside one of the recordings folders
// ("Music/Lumbra Recordings", "Music/tavik Recordings" under $HOME): the only files that
// renaming, moving and trashing a recording may act on. Error: "not in the recordings folder:
// {path}".
lumbra_common::Result<void> ensure_managed(std::string_view path);

// The path a tracklist may be made for: `path` made absolute (against the working folder) and
// normal, when it names a regular file (links followed) with an audio extension whose header or
// container opens. Errors: "cannot read {path}: {system error}", "not an audio file: {path}"
// (with the decoder's reason when it has one).
lumbra_common::Result<std::filesystem::path> audio_file_to_match(std::string_view path);

// Moves the file to the user's trash through GIO. Never deletes instead: where there is no trash
// GIO's message is the error and the file stays.
lumbra_common::Result<void> trash_file(const std::string& path);

// Registers the recording at `path` (with `duration` when known) and saves its tracklist;
// "recordings" changed is sent before and after matching. Failures go to standard error as
// "tracklist for {path}: {error}". A stop asked for ends the matching and saves nothing.
void finish_take(const AppHandle& app, const std::string& path, std::optional<double> duration,
                 std::stop_token stop = {});

// Runs `job` on a thread of the state's take jobs, given its stop token; jobs that have ended are
// joined and let go first. Error: "failed to spawn thread" when no thread can start.
lumbra_common::Result<void> start_take_job(const AppHandle& app,
                                           std::function<void(std::stop_token)> job);

// Asks every take job to stop and joins them. Call before the state is let go.
void stop_take_jobs(AppState& state);

// Fingerprints the tracks that have none. A failure is printed after "fingerprints skipped: ";
// a busy lock is left for the next refresh. Sends no events.
void backfill_fingerprints(const AppHandle& app, std::stop_token stop = {});

}  // namespace lumbra_app_lib::record
