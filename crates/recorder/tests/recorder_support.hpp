#pragma once
// A recorder on a FakeHost with a counting stand-in for the sleep inhibitor, and waits on its
// status. Waits are guards against a thread that never gets there, not measures of speed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_audio/fake_host.hpp"
#include "lumbra_recorder/recorder.hpp"

namespace lumbra_recorder::testing {

// Counts inhibitors begun and still held.
struct ActivityCount {
    std::atomic<int> begun{0};
    std::atomic<int> held{0};
};

class CountedActivity final : public Activity {
  public:
    explicit CountedActivity(std::shared_ptr<ActivityCount> count) : count_(std::move(count)) {
        ++count_->begun;
        ++count_->held;
    }
    ~CountedActivity() override { --count_->held; }

  private:
    std::shared_ptr<ActivityCount> count_;
};

inline lumbra_audio::FakeHost::DeviceSpec input_device(
    std::string id, std::string name, std::uint16_t channels, std::uint32_t rate = 48000,
    lumbra_audio::SampleFormat format = lumbra_audio::SampleFormat::F32) {
    lumbra_audio::StreamConfig config;
    config.channels = channels;
    config.rate = rate;
    config.format = format;
    return {.id = std::move(id),
            .name = std::move(name),
            .output = false,
            .input = true,
            .config = config};
}

struct Deck {
    std::shared_ptr<lumbra_audio::FakeHost> host = std::make_shared<lumbra_audio::FakeHost>();
    std::shared_ptr<ActivityCount> activities = std::make_shared<ActivityCount>();
    std::optional<Recorder> recorder;

    explicit Deck(RecorderOptions options = {}) {
        options.host = host;
        // Quick passes keep the tests short; the rules do not depend on the period.
        options.wake = std::chrono::milliseconds(20);
        if (!options.make_activity) {
            options.make_activity = [count = activities] {
                return std::make_unique<CountedActivity>(count);
            };
        }
        auto spawned = Recorder::spawn(std::move(options));
        EXPECT_TRUE(spawned.has_value());
        if (spawned) recorder.emplace(std::move(*spawned));
    }

    Recorder& r() { return *recorder; }

    // The status once `ready` holds (or the last one seen, with a failure, after a long guard).
    Status await(const std::function<bool(const Status&)>& ready, const char* what) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Status s = r().status();
        while (!ready(s)) {
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "the recorder never got to: " << what;
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s = r().status();
        }
        return s;
    }

    Status await_input(const std::string& name) {
        return await([&](const Status& s) { return s.input == name; }, "input open");
    }
    Status await_recording(bool on) {
        return await([&](const Status& s) { return s.recording == on; },
                     on ? "recording" : "not recording");
    }
    Status await_error() {
        return await([](const Status& s) { return s.error.has_value(); }, "an error");
    }
    // A running take's frames on disk reach `seconds`.
    Status await_seconds(double seconds) {
        return await([&](const Status& s) { return s.take && s.take->seconds >= seconds; },
                     "seconds");
    }

    // Interleaved F32 frames through the device; `sample(frame, channel)` gives each value.
    void push(const std::string& id, std::uint16_t channels, std::size_t frames,
              const std::function<float(std::size_t, std::size_t)>& sample) {
        std::vector<float> data(frames * channels);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) data[f * channels + c] = sample(f, c);
        push_raw(id, data);
    }
    void push_raw(const std::string& id, const std::vector<float>& data) {
        lumbra_audio::InputBuffer buffer{std::as_bytes(std::span(data)),
                                         lumbra_audio::SampleFormat::F32};
        host->push_input(id, buffer);
    }
};

}  // namespace lumbra_recorder::testing
