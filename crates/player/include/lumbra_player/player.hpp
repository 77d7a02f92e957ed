#pragma once
// The player: one audio item at a time (a catalogue track or a set recording) on one output
// device, for the whole run.
//
// `Player` is a cheap-to-copy handle. Every copy shares one thread named "audio", which owns the
// output stream and the source queue; the handle only queues commands for it and reads the
// shared status. The thread ends, and is joined, when the last handle is dropped.
//
// Threading: every method may be called from any thread. Command calls never block or fail; once
// the audio thread has ended they are dropped. Lock order: status before ring; level() and
// spectrum() take the status only to read `playing`, then the analyser, then the ring.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumbra_audio/host.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_player/spectrum.hpp"

namespace lumbra_player {

struct Status {
    std::optional<std::int64_t> trackId;
    std::optional<std::int64_t> recordingId;
    bool playing = false;
    double position = 0;  // seconds
    std::optional<double> duration;
    bool ended = false;
    std::optional<std::string> error;
    std::optional<std::string> output;
    bool operator==(const Status&) const = default;
};

enum class LoadKind { Track, Recording };

namespace command {
struct Load {
    LoadKind kind = LoadKind::Track;
    std::int64_t id = 0;
    std::string path;
    std::optional<double> duration;
    double start = 0;
    bool play = false;
};
struct Toggle {};
struct Play {};
struct Pause {};
struct Seek {
    double seconds = 0;
};
struct SetOutput {
    std::optional<std::string> name;  // none: follow the system default device
};
}  // namespace command

using PlayerCommand = std::variant<command::Load, command::Toggle, command::Play, command::Pause,
                                   command::Seek, command::SetOutput>;

struct PlayerOptions {
    std::shared_ptr<lumbra_audio::Host> host;  // none: the process's host
    // The device check runs when more than this has passed since the last one.
    std::chrono::steady_clock::duration device_check_interval = std::chrono::seconds(1);
};

class Player {
  public:
    // Fails with "spawn audio thread" when the thread cannot be started.
    static lumbra_common::Result<Player> spawn(PlayerOptions options = {});

    void load(std::int64_t id, std::string path, std::optional<double> duration, double start,
              bool play) const;
    void load_recording(std::int64_t id, std::string path, std::optional<double> duration,
                        double start, bool play) const;
    void play() const;
    void pause() const;
    void toggle() const;
    void seek(double seconds) const;
    void set_output(std::optional<std::string> name) const;

    Status status() const;
    // Output device names; needs no handle. The process's host unless one is given.
    static std::vector<std::string> outputs(std::shared_ptr<lumbra_audio::Host> host = nullptr);
    float level() const;
    std::array<std::uint8_t, spectrum::band_count> spectrum() const;

    struct Shared;

  private:
    explicit Player(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void send(PlayerCommand command) const;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumbra_player
