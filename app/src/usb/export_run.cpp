/*
 * Exports a selection of the catalogue to a USB stick on a background thread, one export at a
 * time. export_usb checks the request on the caller's thread, claims the `running` flag and starts
 * a thread on run_export, which loads the tracks, fills in waveforms, moves a foreign export aside
 * if asked, and writes the stick between two versions of the marker file. Progress and the final
 * summary go out as events. The `running` flag, `closing` and the thread handle live in the shared
 * Exports state; stop_export sets `closing`, after which export_usb starts nothing more.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "lumbra_app_lib/usb_export.hpp"
#include "lumbra_common/text.hpp"
#include "lumbra_common/unique_fd.hpp"
#include "lumbra_export/date.hpp"
#include "usb/stick_marker.hpp"

namespace lumbra_app_lib::usb {
namespace {

namespace fs = std::filesystem;
using lumbra_common::fail;
using lumbra_common::os_error;
using lumbra_common::Result;
using lumbra_common::UniqueFd;

constexpr const char* kMarkerPart = ".lumbra-export.lumbra-part";
constexpr const char* kFirstLine = "Written by tavik. Exporting again rewrites PIONEER/.\n";

const std::string& node_name(const lumbra_export::Node& node) {
    return std::visit([](const auto& value) -> const std::string& { return value.name; },
                      node.value);
}

// write may take fewer bytes than offered, so the rest is offered again until nothing is left; an
// interrupted call is simply repeated.
Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return fail(os_error(errno));
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Carries just the error text; the other members keep their defaults, so a failed export is sent
// in the same shape as a finished one.
ExportSummary failed(const lumbra_common::Error& error) {
    ExportSummary summary;
    summary.error = error.full();
    return summary;
}

void send(const AppHandle& app, ExportProgress progress) {
    app.emit("export-progress", to_json(progress));
}

}  // namespace

Exports::~Exports() {
    // The last owner of the state can be the export thread itself; it cannot join itself.
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) thread.detach();
}

Json to_json(const ExportProgress& progress) {
    Json out = Json::object();
    out["phase"] = progress.phase;
    out["done"] = progress.done;
    out["total"] = progress.total;
    return out;
}

Json to_json(const ExportSummary& summary) {
    Json out = Json::object();
    out["tracks"] = summary.tracks;
    out["playlists"] = summary.playlists;
    out["audioMb"] = summary.audio_mb;
    out["skipped"] = summary.skipped;
    out["setAside"] = summary.set_aside ? Json(*summary.set_aside) : Json(nullptr);
    out["error"] = summary.error ? Json(*summary.error) : Json(nullptr);
    return out;
}

// Megabytes are decimal: 12,500,000 bytes become 12.5. A skipped file is listed by its name
// without the folders, made valid UTF-8 first because a file name may hold arbitrary bytes and the
// text ends up in JSON.
ExportSummary summarize(const lumbra_export::usb::Written& written,
                        std::optional<std::string> set_aside) {
    ExportSummary summary;
    summary.tracks = written.tracks;
    summary.playlists = written.playlists;
    summary.audio_mb = static_cast<double>(written.bytes) / 1e6;
    for (const auto& [path, reason] : written.skipped) {
        const std::string name = fs::path(path).filename().string();
        summary.skipped.push_back(lumbra_common::lossy_utf8(name) + ": " + reason);
    }
    summary.set_aside = std::move(set_aside);
    return summary;
}

// Lets a progress event through when more than 150 whole milliseconds have passed since the last
// one let through: 150 is still held back, 151 passes. The final call, with `done` equal to
// `total`, passes regardless, so the display can reach its end. `last_` moves only when an event
// passes; otherwise frequent calls would postpone the next one for ever.
bool WritingThrottle::due(std::size_t done, std::size_t total, Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (done != total && elapsed.count() <= 150) return false;
    last_ = now;
    return true;
}

// Without a source the text is the first line alone. parse_marker finds no date in that and
// returns none, so an unfinished export is recognised as this program's but shows no details. The
// "key: value" lines must match the keys read there.
std::string marker_text(const lumbra_export::ExportSource* source, std::size_t tracks,
                        std::string_view date) {
    std::string text = kFirstLine;
    if (!source) return text;
    text += "date: " + std::string(date) + "\n";
    text += "tracks: " + std::to_string(tracks) + "\n";
    for (const auto& node : source->nodes) text += "top: " + node_name(node) + "\n";
    return text;
}

Result<void> write_marker(int root_fd, const lumbra_export::ExportSource* source,
                          std::size_t tracks) {
    const std::string text = marker_text(source, tracks, source ? lumbra_export::today() : "");
    // A part file and a rename: a reader sees the old marker or the new one, never a torn one.
    // No fsync of its own: the writer's syncfs before its database flushes the short marker, and
    // the runner's syncfs the complete one.
    UniqueFd part(::openat(root_fd, kMarkerPart,
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (part.get() < 0) return fail(os_error(errno).context("write " + std::string(kMarker)));
    auto done = write_all(part.get(), text);
    // Closing can report a write error that came late, so the rename waits for it: the old marker
    // is replaced only by a part file that was written and closed without error.
    if (done) done = part.close();
    if (done && ::renameat(root_fd, kMarkerPart, root_fd, kMarker) != 0) {
        done = fail(os_error(errno));
    }
    if (!done) {
        ::unlinkat(root_fd, kMarkerPart, 0);
        return fail(done.error().context("write " + std::string(kMarker)));
    }
    return {};
}

// Renames PIONEER to a dated name in the same directory, which moves no data. A name already taken
// is an error, so an earlier folder set aside on the same date is kept. Returns the new name for
// the summary.
Result<std::string> set_aside(int root_fd, std::string_view date) {
    const std::string name = "PIONEER.rekordbox-" + std::string(date);
    if (::renameat2(root_fd, "PIONEER", root_fd, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    // These two errors mean that the flag or the call is not supported; other errors are final,
    // among them EEXIST for a name already taken.
    if (errno != EINVAL && errno != ENOSYS) return fail(os_error(errno));
    // A file system without the flag: look first, then rename.
    struct stat info {};
    if (::fstatat(root_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return fail(os_error(EEXIST));
    }
    if (::renameat(root_fd, "PIONEER", root_fd, name.c_str()) != 0) return fail(os_error(errno));
    return name;
}

// Runs on the export thread. Errors come back as a result, and what was already done on the stick
// stays: a folder set aside is not moved back when a later step fails.
Result<ExportSummary> run_export(const AppHandle& app, const fs::path& catalogue,
                                 const fs::path& stick, const lumbra_export::Selection& selection,
                                 bool set_aside_flag, std::stop_token stop) {
    // The connection stays open while the writer runs: it reads each track's detail waveform
    // from it as it reaches the track.
    auto connection = lumbra_export::source::open_readonly(catalogue);
    if (!connection) return std::unexpected(connection.error());
    auto loaded = lumbra_export::source::load(*connection, selection);
    if (!loaded) return std::unexpected(loaded.error());
    lumbra_export::ExportSource source = std::move(*loaded);
    fill_details(app, source.tracks, stop);
    lumbra_export::source::DetailReader details(*connection);

    const UniqueFd root(::open(stick.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) return fail(os_error(errno).context("open " + stick.string()));
    std::optional<std::string> aside;
    // The old folder is moved before the marker is written. The other way round, a failed rename
    // would leave a foreign PIONEER beside this program's marker, and the next export would take
    // it for its own.
    if (set_aside_flag) {
        auto moved = set_aside(root.get(), lumbra_export::today());
        if (!moved) return std::unexpected(moved.error());
        aside = std::move(*moved);
    }
    // The short marker goes down before the writer starts, so an export cut off halfway is still
    // known as this program's and the next one may rewrite it without asking.
    if (auto marked = write_marker(root.get(), nullptr, 0); !marked) {
        return std::unexpected(marked.error());
    }
    WritingThrottle throttle(WritingThrottle::Clock::now());
    auto written = lumbra_export::usb::write_with_progress(
        source, stick, lumbra_export::usb::AudioMode::copy,
        [&](std::size_t done, std::size_t total) {
            if (throttle.due(done, total, WritingThrottle::Clock::now())) {
                send(app, {"writing", done, total});
            }
        },
        stop, [&](const lumbra_export::Track& track) { return details.read(track.id); });
    if (!written) return std::unexpected(written.error());
    // The complete marker replaces the short one only now, because the number of tracks written is
    // known once the writer has returned.
    if (auto marked = write_marker(root.get(), &source, written->tracks); !marked) {
        return std::unexpected(marked.error());
    }
    // The summary does not wait for the flush to be proven; eject writes back the rest.
    if (::syncfs(root.get()) != 0) {
        std::fprintf(stderr, "sync %s: %s\n", stick.c_str(), os_error(errno).message().c_str());
    }
    return summarize(*written, std::move(aside));
}

Result<void> export_usb(const AppHandle& app, const StickRoots& roots,
                        const ExportRequest& request) {
    const auto stick = find_stick(roots, request.stick);
    if (!stick) return fail("that stick isn't mounted");
    lumbra_export::Selection selection;
    for (const std::int64_t id : request.crate_ids) selection.crates.push_back(std::to_string(id));
    selection.sets = request.set_ids;
    selection.tags = request.tags;
    selection.library = request.library;
    if (selection.crates.empty() && selection.sets.empty() && selection.tags.empty() &&
        !selection.library) {
        return fail("pick something to export");
    }
    const fs::path root(stick->mount.mount_point);
    bool aside = false;
    // PIONEER without the marker was made by something else: it is kept unless the request says
    // `replace`, and even then it is renamed, not deleted.
    if (has_entry(root, "PIONEER") && !has_entry(root, kMarker)) {
        if (!request.replace) return fail("the stick already holds a Rekordbox export");
        aside = true;
    }

    Exports& exports = app.state().exports;
    // The exchange tests and claims in one step, so of two requests arriving together just one
    // goes on. From here the flag must be cleared on each way out that starts no thread.
    if (exports.running.exchange(true)) return fail("an export is already running");
    std::lock_guard hold(exports.mutex);
    if (exports.closing) {
        exports.running.store(false, std::memory_order_release);
        return fail("the application is closing");
    }
    // The previous export cleared the flag as it ended: only its last event was left to send.
    if (exports.thread.joinable()) exports.thread.join();
    try {
        // The thread gets its own copies, since the request and the roots belong to the caller. It
        // clears `running` before sending the last event, so whoever reacts to "export-done" can
        // start the next export at once.
        exports.thread =
            std::jthread([app, catalogue = app.state().db_path, root,
                          selection = std::move(selection), aside](std::stop_token stop) {
                auto outcome = run_export(app, catalogue, root, selection, aside, stop);
                app.state().exports.running.store(false, std::memory_order_release);
                app.emit("export-done", to_json(outcome ? *outcome : failed(outcome.error())));
            });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return {};
}

void stop_export(AppState& state) {
    std::jthread thread;
    {
        std::lock_guard hold(state.exports.mutex);
        state.exports.closing = true;
        // The handle is moved out under the lock and joined after it is released, so a waiting
        // export_usb can get in, see `closing` and return. With no export started the handle is
        // empty, and both calls below do nothing.
        thread = std::move(state.exports.thread);
    }
    thread.request_stop();
    if (thread.joinable()) thread.join();
}

}  // namespace lumbra_app_lib::usb
