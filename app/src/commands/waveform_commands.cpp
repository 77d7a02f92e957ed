/*
 * Answers the requests for the detailed waveform of a track or a recording. Both look in an
 * in-memory cache first, then ask the library, and decode the audio file when they must; the
 * result goes into the cache and out as JSON. A track's waveform is also stored in the library, a
 * recording's is kept in memory only. The cache and the library have separate locks, which are
 * taken one after the other and never held together, and none is held while decoding. The decoders
 * are passed in at registration.
 */
#include "lumbra_app_lib/waveform_commands.hpp"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "lumbra_app_lib/command_records.hpp"
#include "lumbra_engine/recording.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_common::fail;
using lumbra_engine::DetailWaveform;
using Shared = std::shared_ptr<const DetailWaveform>;
using lumbra_common::Result;

// There are three outcomes: an error when the lock cannot be had, an empty optional when the id is
// not cached, and otherwise the record. The shared pointer keeps the record alive for the caller
// even if the cache is cleared right after the lock is released.
Result<std::optional<Shared>> cached(Guarded<WaveformCache>& cache, std::int64_t id) {
    auto held = cache.lock();
    if (!held) return std::unexpected(held.error());
    const auto found = (*held)->find(id);
    if (found == (*held)->end()) return std::optional<Shared>();
    return std::optional<Shared>(found->second);
}

Result<void> keep(Guarded<WaveformCache>& cache, std::int64_t id, Shared record,
                  std::size_t limit) {
    auto held = cache.lock();
    if (!held) return std::unexpected(held.error());
    // A full cache is emptied whole instead of dropping single entries. With a limit of 4, the
    // fifth record finds 4 entries, clears them and is then the only one. The test does not look
    // whether the id is already there.
    if ((*held)->size() >= limit) (*held)->clear();
    (**held)[id] = std::move(record);  // replaces one that a concurrent request put in meanwhile
    return {};
}

// Two requests for the same uncached track may both decode it; the later one simply replaces the
// record in the cache.
Answer track_waveform(AppState& state, const WaveformDecoder& decode, std::int64_t id) {
    auto hit = cached(state.waveforms, id);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) return to_json(***hit);

    std::optional<DetailWaveform> stored;
    std::optional<lumbra_library::TrackPath> path;
    {
        // Both reads happen under one lock, so the waveform and the path belong to the same state
        // of the library. The block ends the lock before any decoding.
        auto library = state.library.lock();
        if (!library) return std::unexpected(library.error());
        auto found = (*library)->detail_waveform(id);
        if (!found) return fail(found.error().message());
        auto track = (*library)->track_path(id);
        if (!track) return fail(track.error().message());
        stored = std::move(*found);
        path = std::move(*track);
    }

    Shared record;
    if (stored) {
        record = std::make_shared<const DetailWaveform>(std::move(*stored));
    } else {
        // The path matters only when there is nothing stored: a stored waveform is answered
        // without it.
        if (!path) return fail("unknown track");
        // Decoded with no lock held: other commands and waveform requests go on meanwhile.
        auto computed = decode(path->path, kTrackColumnsPerSecond);
        if (!computed) return fail(computed.error().full());
        {
            // The lock is taken anew after decoding. The store has to come before the record is
            // made, because that moves the contents out of computed.
            auto library = state.library.lock();
            if (!library) return std::unexpected(library.error());
            // A failed store costs only a decode in a later run.
            (void)(*library)->store_detail_waveform(id, computed->per_second, computed->peaks,
                                                    computed->envelope);
        }
        record = std::make_shared<const DetailWaveform>(std::move(*computed));
    }
    // The cache gets a copy of the pointer, so the record can still be read below without the
    // lock.
    if (auto kept = keep(state.waveforms, id, record, kTrackWaveformCacheLimit); !kept) {
        return std::unexpected(kept.error());
    }
    return to_json(*record);
}

// The recording's waveform on a blocking worker of its own, owned and joined here; a job that
// ends by throwing answers with the worker's text instead of taking the process down.
Result<Result<DetailWaveform>> on_blocking_worker(const WaveformDecoder& decode,
                                                  std::filesystem::path path) {
    // The outer result tells whether the job ran to its end, the inner one is the decoder's own
    // answer.
    std::promise<Result<DetailWaveform>> done;
    auto outcome = done.get_future();
    // The worker uses this function's locals by reference, which holds because it is joined before
    // they go out of scope.
    std::jthread worker([&] {
        try {
            done.set_value(decode(path, kRecordingColumnsPerSecond));
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    worker.join();
    try {
        // After the join the outcome is already set, so this does not wait; it rethrows what the
        // worker caught.
        return outcome.get();
    } catch (const std::exception& error) {
        return fail(std::string("waveform job failed: ") + error.what());
    } catch (...) {
        return fail("waveform job failed");
    }
}

Answer recording_waveform(AppState& state, const WaveformDecoder& decode, std::int64_t id) {
    auto hit = cached(state.recording_waveforms, id);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) return to_json(***hit);

    std::optional<lumbra_library::RecordingPath> path;
    {
        auto library = state.library.lock();
        if (!library) return std::unexpected(library.error());
        auto found = (*library)->recording_path(id);
        if (!found) return fail(found.error().message());
        path = std::move(*found);
    }
    if (!path) return fail("unknown recording");

    auto job = on_blocking_worker(decode, path->path);
    if (!job) return std::unexpected(job.error());
    if (!*job) return fail(job->error().full());
    Shared record = std::make_shared<const DetailWaveform>(std::move(**job));
    // With SIZE_MAX as the limit the cache is never cleared here; it grows by one record for each
    // recording asked for.
    if (auto kept = keep(state.recording_waveforms, id, record, SIZE_MAX); !kept) {
        return std::unexpected(kept.error());
    }
    return to_json(*record);
}

}  // namespace

// Binds the two requests to the engine's functions; the overload below takes any other pair with
// the same signatures.
WaveformDecoders engine_decoders() {
    return {
        .track =
            [](const std::filesystem::path& path, std::uint32_t per_second) {
                return lumbra_engine::detail_waveform(path, per_second);
            },
        .recording =
            [](const std::filesystem::path& path, std::uint32_t per_second) {
                return lumbra_engine::fingerprint::recording_waveform(path, per_second);
            },
    };
}

void register_waveform_commands(CommandTable& table, WaveformDecoders decoders) {
    // Both rows capture the same decoders, which live as long as either row or a copy of it.
    auto shared = std::make_shared<const WaveformDecoders>(std::move(decoders));
    Row track = make_row(
        "track_waveform", Needs::state,
        [shared](const Context& context, std::int64_t id) {
            return track_waveform(*context.state, shared->track, id);
        },
        arg<std::int64_t>("id"));
    // The dispatcher runs asynchronous rows on its pool, so a long decode does not hold up the
    // commands that run in order on the single thread.
    track.asynchronous = true;
    table.add(std::move(track));
    Row recording = make_row(
        "recording_waveform", Needs::state,
        [shared](const Context& context, std::int64_t id) {
            return recording_waveform(*context.state, shared->recording, id);
        },
        arg<std::int64_t>("id"));
    recording.asynchronous = true;
    table.add(std::move(recording));
}

void register_waveform_commands(CommandTable& table) {
    register_waveform_commands(table, engine_decoders());
}

}  // namespace lumbra_app_lib
