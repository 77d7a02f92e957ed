#pragma once
// The USB export as the page starts it: `export_usb`'s checks, the export thread with its runner
// (load, missing detail waveforms, set-aside, marker, stick writer, flush) and the events it sends
// ("export-progress", "export-done").
//
// Threading: `export_usb` runs on the dispatcher thread and touches nothing before it has started
// the export thread, which the state's `Exports` owns. `fill_details` runs 1 to 4 workers of its
// own and joins them before it returns. `stop_export` runs at exit on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/json.hpp"
#include "lumbra_app_lib/usb_sticks.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_export/source.hpp"
#include "lumbra_export/usb.hpp"

namespace lumbra_app_lib::usb {

struct ExportProgress {
    std::string phase;  // "waveforms" or "writing"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct ExportSummary {
    std::uint64_t tracks = 0;
    std::uint64_t playlists = 0;
    double audio_mb = 0;                   // bytes / 1e6
    std::vector<std::string> skipped;      // "{file name}: {reason}"
    std::optional<std::string> set_aside;  // "PIONEER.rekordbox-{date}"
    std::optional<std::string> error;      // the error with its causes
};

Json to_json(const ExportProgress& progress);
Json to_json(const ExportSummary& summary);

// The summary of a successful write.
ExportSummary summarize(const lumbra_export::usb::Written& written,
                        std::optional<std::string> set_aside);

// What the page sends.
struct ExportRequest {
    std::vector<std::int64_t> crate_ids;
    std::vector<std::int64_t> set_ids;
    std::vector<std::string> tags;
    bool library = false;
    std::string stick;
    bool replace = false;
};

// The checks in order ("that stick isn't mounted", "pick something to export", "the stick
// already holds a Rekordbox export", "an export is already running"), then the export thread.
// Returns once the thread is started.
lumbra_common::Result<void> export_usb(const AppHandle& app, const StickRoots& roots,
                                       const ExportRequest& request);

// Everything the export thread does until "export-done"; `stop` ends it at the next check.
lumbra_common::Result<ExportSummary> run_export(const AppHandle& app,
                                                const std::filesystem::path& catalogue,
                                                const std::filesystem::path& stick,
                                                const lumbra_export::Selection& selection,
                                                bool set_aside, std::stop_token stop = {});

// Computes the detail waveforms the tracks lack (files that exist only), storing each in the
// shared catalogue as it is made and sending "waveforms" progress. A stored one only marks its
// track `detail_stored` (the writer reads it back when it gets there); one that could not be
// stored is held in `detail`. Never fails: a track whose waveform cannot be made keeps none.
// Once `stop` is requested no further track is taken.
void fill_details(const AppHandle& app, std::vector<lumbra_export::Track>& tracks,
                  std::stop_token stop = {});

// The marker's text: the fixed first line alone without an export, else with the date, the track
// count and one "top: " line per top-level node.
std::string marker_text(const lumbra_export::ExportSource* source, std::size_t tracks,
                        std::string_view date);
// Writes the marker beneath the stick's root descriptor by temporary name and rename.
lumbra_common::Result<void> write_marker(int root_fd, const lumbra_export::ExportSource* source,
                                         std::size_t tracks);

// Moves "PIONEER" aside to "PIONEER.rekordbox-{date}", never replacing an entry of that name.
// Returns the new name.
lumbra_common::Result<std::string> set_aside(int root_fd, std::string_view date);

// The writing-progress throttle: a call is sent when it is the last (done = total) or more than
// 150 whole milliseconds after the last one sent.
class WritingThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    explicit WritingThrottle(Clock::time_point start) : last_(start) {}
    bool due(std::size_t done, std::size_t total, Clock::time_point now);

  private:
    Clock::time_point last_;
};

// At exit: no export starts any more; a running one is stopped and its thread joined.
void stop_export(AppState& state);

}  // namespace lumbra_app_lib::usb
