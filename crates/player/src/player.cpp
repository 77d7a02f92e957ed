/*
 * Gives callers a handle that turns each control call into a command for the audio thread and
 * returns without waiting for it to take effect. Results come back through a shared status, which
 * the thread updates and status() copies out under its mutex. Level and spectrum are computed in
 * the calling thread from the shared sample ring, so the audio thread's loop does no metering.
 */
#include "lumbra_player/player.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "audio_thread.hpp"
#include "lumbra_player/output.hpp"

namespace lumbra_player {

// Owned by the handles only; the audio thread holds the channel, status and ring itself, so the
// last handle's drop closes the channel and joins the thread.
struct Player::Shared {
    std::shared_ptr<detail::Channel> channel = std::make_shared<detail::Channel>();
    std::shared_ptr<detail::SharedStatus> status = std::make_shared<detail::SharedStatus>();
    std::shared_ptr<spectrum::SharedRing> ring = std::make_shared<spectrum::SharedRing>();
    std::mutex analyser_mutex;
    spectrum::Analyser analyser;  // guarded by analyser_mutex
    std::jthread thread;          // last: joined before the rest goes

    ~Shared() {
        // The close must come before the join: the thread leaves its loop only when receive
        // reports it.
        channel->close();
        if (thread.joinable()) thread.join();  // returns once the thread saw the close
    }
};

// A thread that cannot be started is an error here. An output that cannot be opened is not: the
// thread finds that out later and puts it in the status error.
lumbra_common::Result<Player> Player::spawn(PlayerOptions options) {
    auto shared = std::make_shared<Shared>();
    detail::AudioThreadContext context{options.host ? options.host : lumbra_audio::default_host(),
                                       shared->channel, shared->status, shared->ring,
                                       options.device_check_interval};
    try {
        shared->thread = std::jthread([context = std::move(context)]() mutable {
            pthread_setname_np(pthread_self(), "audio");
            detail::audio_thread_main(std::move(context));
        });
    } catch (const std::system_error& e) {
        return lumbra_common::fail(
            lumbra_common::Error("spawn audio thread", lumbra_common::Error(e.what())));
    }
    return Player(std::move(shared));
}

void Player::send(PlayerCommand command) const {
    shared_->channel->send(std::move(command));
}

void Player::load(std::int64_t id, std::string path, std::optional<double> duration, double start,
                  bool play) const {
    send(command::Load{LoadKind::Track, id, std::move(path), duration, start, play});
}

void Player::load_recording(std::int64_t id, std::string path, std::optional<double> duration,
                            double start, bool play) const {
    send(command::Load{LoadKind::Recording, id, std::move(path), duration, start, play});
}

void Player::play() const {
    send(command::Play{});
}
void Player::pause() const {
    send(command::Pause{});
}
void Player::toggle() const {
    send(command::Toggle{});
}
void Player::seek(double seconds) const {
    send(command::Seek{seconds});
}
void Player::set_output(std::optional<std::string> name) const {
    send(command::SetOutput{std::move(name)});
}

Status Player::status() const {
    std::lock_guard lock(shared_->status->mutex);
    return shared_->status->status;
}

std::vector<std::string> Player::outputs(std::shared_ptr<lumbra_audio::Host> host) {
    if (!host) host = lumbra_audio::default_host();
    return output_names(*host);
}

namespace {
// Locks the status for this read alone, so the callers below hold no status lock while they wait
// for the analyser and the ring.
bool is_playing(detail::SharedStatus& status) {
    std::lock_guard lock(status.mutex);
    return status.status.playing;
}
}  // namespace

// Each call moves the meter's fall one step on, so the fall speed follows how often it is called,
// and handles sharing a player share one meter.
float Player::level() const {
    const bool playing = is_playing(*shared_->status);
    std::lock_guard lock(shared_->analyser_mutex);
    return spectrum::peak_level(shared_->analyser, playing, *shared_->ring);
}

// Takes the same mutex as level, since both change the one analyser.
std::array<std::uint8_t, spectrum::band_count> Player::spectrum() const {
    const bool playing = is_playing(*shared_->status);
    std::lock_guard lock(shared_->analyser_mutex);
    return spectrum::spectrum_bands(shared_->analyser, playing, *shared_->ring);
}

}  // namespace lumbra_player
