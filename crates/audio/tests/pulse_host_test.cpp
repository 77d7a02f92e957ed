// PulseHost against the private test server.

#include "lumbra_audio/pulse_host.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "host_layout.hpp"
#include "lumbra_audio_testing/private_pulse.hpp"

namespace lumbra_audio {
namespace {

using namespace std::chrono_literals;
using lumbra_audio_testing::Child;
using lumbra_audio_testing::pactl;
using lumbra_audio_testing::private_pulse;
using lumbra_audio_testing::run;

// Waits for `done` to hold, at most `limit`; polling is only a bound on a hung test.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::filesystem::path scratch(const std::string& stem, const std::string& extension) {
    return std::filesystem::path(private_pulse()->runtime_dir) /
           (stem + "-" + std::to_string(::getpid()) + extension);
}

Device find_device(PulseHost& host, Direction direction, const std::string& name) {
    auto devices = host.devices(direction);
    EXPECT_TRUE(devices.has_value()) << devices.error().full();
    if (!devices) return {};
    const Device* d = testing_layout::by_name(*devices, name);
    EXPECT_NE(d, nullptr) << name;
    return d ? *d : Device{};
}

// A 1 kHz sine of amplitude 0.5 on every channel, pulled by an output stream.
struct Sine {
    std::uint32_t rate = 44100;
    std::uint16_t channels = 2;
    std::uint64_t frame = 0;
    std::atomic<std::uint64_t> pulls{0};
    void operator()(std::span<float> out) {
        for (std::size_t i = 0; i < out.size(); i += channels, ++frame) {
            const float s = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                               static_cast<double>(frame) / rate));
            for (std::size_t c = 0; c < channels; ++c) out[i + c] = s;
        }
        pulls.fetch_add(1);
    }
};

std::unique_ptr<OutputStream> play_sine(PulseHost& host, const Device& sink, Sine& sine) {
    auto config = host.default_config(sink, Direction::Output);
    EXPECT_TRUE(config.has_value()) << config.error().full();
    if (!config) return nullptr;
    sine.rate = config->rate;
    sine.channels = config->channels;
    auto stream =
        host.open_output(sink, *config, 1024, [&sine](std::span<float> out) { sine(out); }, {});
    EXPECT_TRUE(stream.has_value()) << stream.error().full();
    if (!stream) return nullptr;
    auto started = (*stream)->start();
    EXPECT_TRUE(started.has_value()) << started.error().full();
    return std::move(*stream);
}

// RMS of the steady middle of a recording: leading and trailing silence and the edges of the
// tone are left out.
// The level of the steady part, as the median of 1024-sample blocks: on a loaded machine the
// stream can underrun, and the silence the server fills in lowers a plain RMS without the level
// being wrong.
double steady_rms(const std::vector<float>& samples) {
    std::size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 1e-3f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 1e-3f) --last;
    const std::size_t margin = 8192, block = 1024;
    if (last - first < 3 * margin) return 0;
    std::vector<double> levels;
    for (std::size_t at = first + margin; at + block <= last - margin; at += block) {
        double sum = 0;
        for (std::size_t i = at; i < at + block; ++i) sum += double{samples[i]} * samples[i];
        levels.push_back(std::sqrt(sum / block));
    }
    std::ranges::nth_element(levels, levels.begin() + levels.size() / 2);
    return levels[levels.size() / 2];
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

// Decodes an input buffer of the formats the server delivers.
void append_samples(const InputBuffer& buffer, std::vector<float>& out) {
    const std::size_t n = buffer.samples();
    for (std::size_t i = 0; i < n; ++i) {
        const std::byte* p = buffer.bytes.data() + i * sample_bytes(buffer.format);
        switch (buffer.format) {
            case SampleFormat::I16: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                out.push_back(static_cast<float>(v) / 32768.0f);
                break;
            }
            case SampleFormat::F32: {
                float v;
                std::memcpy(&v, p, 4);
                out.push_back(v);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected format " << sample_format_name(buffer.format);
        }
    }
}

// A null sink of the test's own, unloaded when the test ends.
class OwnSink {
  public:
    explicit OwnSink(const std::string& name) : name_(name) {
        auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                             "sink_properties=device.description=" + name, "norewinds=1"});
        if (loaded && loaded->status == 0) module_ = std::stoi(loaded->out);
    }
    ~OwnSink() { unload(); }
    bool loaded() const { return module_ >= 0; }
    void unload() {
        if (module_ >= 0) pactl({"unload-module", std::to_string(module_)});
        module_ = -1;
    }

  private:
    std::string name_;
    int module_ = -1;
};

class PulseHostTest : public ::testing::Test {
  protected:
    void SetUp() override { LUMBRA_REQUIRE_PRIVATE_PULSE(); }
};

TEST_F(PulseHostTest, ListsTheDecksLikeTheScriptedHost) {
    PulseHost host(private_pulse()->server);
    testing_layout::expect_deck_layout(host);
}

// The server's default as `pactl info` reports it. PulseAudio has changed it when set-default-sink
// returns; PipeWire's session manager changes it a moment later.
std::string server_default_sink() {
    auto info = pactl({"info"});
    if (!info || info->status != 0) return {};
    const auto at = info->out.find("Default Sink: ");
    if (at == std::string::npos) return {};
    const auto from = at + std::strlen("Default Sink: ");
    return info->out.substr(from, info->out.find('\n', from) - from);
}

TEST_F(PulseHostTest, SeesADefaultChangeOnTheNextQuery) {
    PulseHost host(private_pulse()->server);
    struct PutBack {
        ~PutBack() {
            pactl({"set-default-sink", "deckA"});
            eventually([] { return server_default_sink() == "deckA"; });
        }
    } put_back;
    ASSERT_EQ(pactl({"set-default-sink", "deckB"})->status, 0);
    ASSERT_TRUE(eventually([] { return server_default_sink() == "deckB"; }));
    auto now = host.default_device(Direction::Output);
    ASSERT_TRUE(now.has_value()) << now.error().full();
    ASSERT_TRUE(now->has_value());
    EXPECT_EQ((*now)->name, "DeckB");
    ASSERT_EQ(pactl({"set-default-sink", "deckA"})->status, 0);
    ASSERT_TRUE(eventually([] { return server_default_sink() == "deckA"; }));
    EXPECT_EQ((*host.default_device(Direction::Output))->name, "DeckA");
}

TEST_F(PulseHostTest, AnOutputStreamReachesTheMonitorAtTheLevelItWasPlayed) {
    PulseHost host(private_pulse()->server);
    const Device deck_a = find_device(host, Direction::Output, "DeckA");
    auto config = host.default_config(deck_a, Direction::Output);
    ASSERT_TRUE(config.has_value());

    const auto recording = scratch("parec", ".raw");
    auto parec = Child::spawn(
        // Both channels, the left one measured: a server's downmix to mono is its own.
        {"parec", "-d", "deckA.monitor", "--format=float32le",
         "--rate=" + std::to_string(config->rate), "--channels=2", "--latency-msec=20"},
        recording.string());
    ASSERT_TRUE(parec.has_value()) << parec.error().full();
    ASSERT_TRUE(eventually([] {
        auto outputs = pactl({"list", "short", "source-outputs"});
        return outputs && !outputs->out.empty();
    }));

    Sine sine;
    auto stream = play_sine(host, deck_a, sine);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(eventually([&] { return sine.pulls * 1024 > 1.5 * config->rate; }));
    stream.reset();
    std::this_thread::sleep_for(200ms);  // the tone's tail reaches parec
    parec->kill_and_wait(SIGINT);

    std::ifstream in(recording, std::ios::binary);
    std::vector<float> samples;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) samples.push_back(frame[0]);
    std::filesystem::remove(recording);
    const double source_rms = 0.5 / std::numbers::sqrt2;
    const double rms = steady_rms(samples);
    ASSERT_GT(rms, 0) << samples.size() << " samples recorded";
    EXPECT_NEAR(db(rms / source_rms), 0.0, 0.2) << "recorded RMS " << rms;
}

TEST_F(PulseHostTest, InputStreamsReceiveWhatIsPlayedBothAtOnce) {
    PulseHost host(private_pulse()->server);
    const Device monitor = find_device(host, Direction::Input, "Monitor of DeckA");
    auto config = host.default_config(monitor, Direction::Input);
    ASSERT_TRUE(config.has_value()) << config.error().full();

    const auto wav = scratch("tone", ".wav");
    auto made = run({"sox", "-n", "-r", std::to_string(config->rate), "-c",
                     std::to_string(config->channels), "-b", "16", wav.string(), "synth", "30",
                     "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(made && made->status == 0);

    std::mutex mutex;
    std::vector<float> first, second;
    std::atomic<int> second_calls = 0;
    auto a = host.open_input(monitor, *config,
                             [&](const InputBuffer& b) {
                                 std::lock_guard lock(mutex);
                                 append_samples(b, first);
                             },
                             {});
    auto b = host.open_input(monitor, *config, [&](const InputBuffer&) { ++second_calls; }, {});
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_TRUE((*a)->start().has_value());
    ASSERT_TRUE((*b)->start().has_value());

    // Played until both streams have had their share: a server starved of the processor (no
    // real-time scheduling on a loaded machine) can take seconds to link a new stream.
    auto player = Child::spawn({"paplay", "-d", "deckA", wav.string()});
    ASSERT_TRUE(player.has_value());
    const auto tone_samples = [&] {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(first, [](float v) { return std::fabs(v) >= 1e-3f; });
    };
    const bool heard = eventually(
        [&] { return second_calls > 0 && tone_samples() > 1.5 * config->rate * config->channels; });
    player->kill_and_wait(SIGTERM);
    a->reset();
    b->reset();
    std::filesystem::remove(wav);
    ASSERT_TRUE(heard) << tone_samples() << " samples of the tone, " << second_calls
                       << " calls of the second stream";

    EXPECT_GT(second_calls, 0);
    std::lock_guard lock(mutex);
    // Interleaved stereo of one tone on both channels: the RMS is that of each channel.
    const double rms = steady_rms(first);
    ASSERT_GT(rms, 0) << first.size() << " samples received";
    EXPECT_NEAR(db(rms / (0.5 / std::numbers::sqrt2)), 0.0, 0.2) << "received RMS " << rms;
}

TEST_F(PulseHostTest, AnUnloadedSourceEndsItsInputWithDeviceGone) {
    PulseHost host(private_pulse()->server);
    const std::string name = "lumbra_gone_" + std::to_string(::getpid());
    OwnSink sink(name);
    ASSERT_TRUE(sink.loaded());
    const Device monitor = find_device(host, Direction::Input, "Monitor of " + name);
    auto config = host.default_config(monitor, Direction::Input);
    ASSERT_TRUE(config.has_value());

    // Keep the sink running so its monitor delivers data until it goes.
    Sine sine;
    auto playing = play_sine(host, find_device(host, Direction::Output, name), sine);
    ASSERT_NE(playing, nullptr);

    std::atomic<int> data = 0, data_at_error = -1;
    std::atomic<int> gone = 0, other = 0;
    std::atomic<std::int64_t> error_at_ns = 0;
    auto input = host.open_input(
        monitor, *config, [&](const InputBuffer&) { ++data; },
        [&](const StreamError& e) {
            data_at_error = data.load();
            error_at_ns = std::chrono::steady_clock::now().time_since_epoch().count();
            ++(e.kind == StreamError::Kind::DeviceGone ? gone : other);
        });
    ASSERT_TRUE(input.has_value()) << input.error().full();
    ASSERT_TRUE((*input)->start().has_value());
    ASSERT_TRUE(eventually([&] { return data > 0; }));

    const auto unloaded_at = std::chrono::steady_clock::now();
    sink.unload();
    ASSERT_TRUE(eventually([&] { return gone > 0; })) << "no device-gone callback";
    const auto latency =
        std::chrono::nanoseconds(error_at_ns.load()) - unloaded_at.time_since_epoch();
    const double latency_ms = std::chrono::duration<double, std::milli>(latency).count();
    RecordProperty("device_gone_ms", std::to_string(latency_ms));
    std::printf("device gone %.1f ms after the unload began\n", latency_ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(data, data_at_error);  // nothing arrived after the device went

    // The output stream on the same sink is moved by the server, not ended.
    EXPECT_FALSE(playing->failure().has_value());
}

TEST_F(PulseHostTest, NoCallbackRunsOnceAStreamIsDestroyed) {
    PulseHost host(private_pulse()->server);
    const Device deck_b = find_device(host, Direction::Output, "DeckB");
    const Device monitor = find_device(host, Direction::Input, "Monitor of DeckB");
    auto in_config = host.default_config(monitor, Direction::Input);
    ASSERT_TRUE(in_config.has_value());

    Sine sine;
    auto output = play_sine(host, deck_b, sine);
    ASSERT_NE(output, nullptr);
    std::atomic<std::uint64_t> reads = 0;
    auto input = host.open_input(monitor, *in_config, [&](const InputBuffer&) { ++reads; }, {});
    ASSERT_TRUE(input.has_value());
    ASSERT_TRUE((*input)->start().has_value());
    ASSERT_TRUE(eventually([&] { return sine.pulls > 4 && reads > 4; }));

    input->reset();
    const std::uint64_t reads_after = reads;
    output.reset();
    const std::uint64_t pulls_after = sine.pulls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reads, reads_after);
    EXPECT_EQ(sine.pulls, pulls_after);
}

TEST_F(PulseHostTest, TheDefaultOutputOpensWithTheHostsOwnSettings) {
    PulseHost host(private_pulse()->server);
    Sine sine;
    auto stream = host.open_default_output([&](std::span<float> out) { sine(out); }, {});
    ASSERT_TRUE(stream.has_value()) << stream.error().full();
    EXPECT_EQ((*stream)->config().format, SampleFormat::F32);
    EXPECT_EQ((*stream)->buffer_frames(), 1024u);
    sine.channels = (*stream)->config().channels;
    ASSERT_TRUE((*stream)->start().has_value());
    EXPECT_TRUE(eventually([&] { return sine.pulls > 2; }));
}

}  // namespace
}  // namespace lumbra_audio
