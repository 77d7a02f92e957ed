/*
 * Drives a Recorder over a fake audio host and checks its status, its meters and the bytes of the
 * files it leaves. Commands take effect on the recorder's own thread, so a test sends one, waits
 * for the status to show it, and then pushes samples or sends the next. A table of cases covers
 * opening, starting, stopping and losing a device, each with a new Deck and folder. Separate tests
 * cover the device list, the meter levels, a sink that throws, a file size limit and the release
 * of the last handle.
 */
#include "lumbra_recorder/recorder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "recorder_support.hpp"
#include "support.hpp"

namespace lumbra_recorder {
namespace {

using testing::Deck;
using testing::file_bytes;
using testing::input_device;
using testing::le;
using testing::scratch_dir;

// The bytes a take of these stereo frames holds after its header.
std::string sample_bytes(const std::vector<float>& samples) {
    // Uses the writer's own quantise, so these comparisons check order, channel choice and
    // completeness, not the rounding itself.
    std::string out;
    for (float x : samples) {
        // The unsigned cast keeps the two's complement bits, so a negative value can be shifted
        // apart. The low three bytes go out lowest first: -1 becomes FF FF FF.
        const auto q = static_cast<std::uint32_t>(wav::quantise(x));
        for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>((q >> (8 * k)) & 0xFF));
    }
    return out;
}

// Below the clip level everywhere.
float ramp(std::size_t frame, std::size_t channel) {
    // Runs from -0.9 to 0.891 and repeats every 200 frames. Channel 1 is three steps off channel 0
    // (-0.873 against -0.9 in the first frame), so swapped or shifted channels change the bytes.
    return (static_cast<float>((frame * 7 + channel * 3) % 200) / 100.0f - 1.0f) * 0.9f;
}

// `run` gets a Deck with no devices and an empty folder. It returns void, so a failed ASSERT
// inside leaves that one case and the table goes on.
struct Case {
    const char* name;
    std::function<void(Deck&, const std::filesystem::path& dir)> run;
};

const Case cases[] = {
    {"a start before any open fails and records nothing",
     [](Deck& d, const std::filesystem::path& dir) {
         // The recorder has no input yet, so the start must fail before it creates a file.
         d.r().start((dir / "t.wav").string(), 0);
         const Status s = d.await_error();
         EXPECT_EQ(s.error, "no input open");
         EXPECT_FALSE(s.recording);
         EXPECT_FALSE(s.take);
         EXPECT_FALSE(std::filesystem::exists(dir / "t.wav"));
     }},
    {"a pair past a stereo input's channels is refused",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2));
         d.host->set_default(lumbra_audio::Direction::Input, "in");
         d.r().open("Deck");
         d.await_input("Deck");
         // The index of the pair's first channel counts from 0, while the message counts from 1: 2
         // asks for channels 3 and 4 of a two-channel device.
         d.r().start((dir / "t.wav").string(), 2);
         EXPECT_EQ(d.await_error().error, "Deck has no channels 3\u20134");
         d.r().start((dir / "t.wav").string(), 65535);
         // Worked out wider than the channel index, so the last index cannot wrap round to 0.
         const Status s = d.await(
             [](const Status& s) { return s.error && s.error->find("65536") != std::string::npos; },
             "the second refusal");
         EXPECT_EQ(s.error, "Deck has no channels 65536\u201365537");
         EXPECT_FALSE(s.recording);
         // A refused start does not close the input.
         EXPECT_EQ(s.input, "Deck");
         EXPECT_FALSE(std::filesystem::exists(dir / "t.wav"));
     }},
    {"a mono input records its channel on both sides",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("mic", "Mic", 1, 8000));
         d.host->set_default(lumbra_audio::Direction::Input, "mic");
         d.r().open(std::nullopt);
         d.await_input("Mic");
         d.r().start((dir / "mono.wav").string(), 0);
         d.await_recording(true);
         d.push("mic", 1, 400, ramp);
         // 400 frames at 8,000 Hz are 0.05 s. Waiting for that means the frames are on disk before
         // the stop is sent.
         d.await_seconds(400.0 / 8000);
         d.r().stop();
         const Status s = d.await_recording(false);
         EXPECT_EQ(s.error, std::nullopt);
         std::vector<float> both;
         // Two copies of each mono sample, left and right, give the stereo frames the file should
         // hold.
         for (std::size_t f = 0; f < 400; ++f) both.insert(both.end(), 2, ramp(f, 0));
         const std::string bytes = file_bytes(dir / "mono.wav");
         ASSERT_EQ(bytes.size(), 80u + 400 * 6);
         // The channel count in the header: "fmt " starts at 48, its 8-byte chunk head and the
         // 2-byte format tag put this field at 58.
         EXPECT_EQ(le(bytes, 58, 2), 2u);
         EXPECT_EQ(bytes.substr(80), sample_bytes(both));
     }},
    {"an unknown name opens the default input",
     [](Deck& d, const std::filesystem::path&) {
         d.host->add_device(input_device("a", "Line", 2));
         d.host->add_device(input_device("b", "Interface", 4, 96000));
         d.host->set_default(lumbra_audio::Direction::Input, "b");
         d.r().open("Nothing by that name");
         // The rate and channels tell the default device from the other one, which has 2 channels
         // at 48,000 Hz.
         const Status s = d.await_input("Interface");
         EXPECT_EQ(s.rate, 96000u);
         EXPECT_EQ(s.channels, 4);
         EXPECT_EQ(s.error, std::nullopt);
         // An exact name wins over the default.
         d.r().open("Line");
         EXPECT_EQ(d.await_input("Line").channels, 2);
     }},
    {"without a default input an open fails and leaves none open",
     [](Deck& d, const std::filesystem::path&) {
         d.host->add_device(input_device("a", "Line", 2));
         d.r().open("Line");
         d.await_input("Line");
         // Sent while Line is open. The failed open must not leave the old input behind, so name,
         // rate, channels and meters are all checked for their empty values.
         d.r().open("Not here");
         const Status s = d.await_error();
         EXPECT_EQ(s.error, "no audio input");
         EXPECT_EQ(s.input, std::nullopt);
         EXPECT_EQ(s.rate, 0u);
         EXPECT_EQ(s.channels, 0);
         EXPECT_TRUE(d.r().levels().empty());
     }},
    {"a second start while recording is ignored and the first take goes on",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2, 8000));
         d.r().open("Deck");
         d.await_input("Deck");
         d.r().start((dir / "first.wav").string(), 0);
         d.await_recording(true);
         d.push("in", 2, 100, ramp);
         // Sent between two pushes, with the second push carrying on the pattern at frame 100. One
         // file with all 200 frames shows the first take was not interrupted.
         d.r().start((dir / "second.wav").string(), 0);
         d.push("in", 2, 100, [](std::size_t f, std::size_t c) { return ramp(f + 100, c); });
         d.await_seconds(200.0 / 8000);
         const Status during = d.r().status();
         EXPECT_TRUE(during.recording);
         EXPECT_EQ(during.error, std::nullopt);
         EXPECT_EQ(during.take->path, (dir / "first.wav").string());
         d.r().stop();
         d.await_recording(false);
         // Checked after the stop has taken hold, which was sent later than the ignored start.
         EXPECT_FALSE(std::filesystem::exists(dir / "second.wav"));
         EXPECT_EQ(std::filesystem::file_size(dir / "first.wav"), 80u + 200 * 6);
         // A second take would have begun a second inhibitor.
         EXPECT_EQ(d.activities->begun, 1);
     }},
    {"after a stop the take keeps its path and last values",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 4, 8000));
         d.r().open("Deck");
         d.await_input("Deck");
         // The folders do not exist yet, so the start has to make them. The pair begins at index 2
         // of four channels.
         d.r().start((dir / "sub" / "dir" / "take.wav").string(), 2);
         d.await_recording(true);
         EXPECT_EQ(d.activities->held, 1);
         // Channels 3 and 4 are the pair; the first frame clips.
         d.push("in", 4, 800,
                [](std::size_t f, std::size_t c) { return f == 0 && c == 2 ? 1.0f : ramp(f, c); });
         // 800 frames at 8,000 Hz are exactly 0.1 s, so this status already holds the take's final
         // values and can be compared whole with the one after the stop.
         const Status last = d.await_seconds(0.1);
         d.r().stop();
         const Status s = d.await_recording(false);
         ASSERT_TRUE(s.take);
         EXPECT_EQ(*s.take, *last.take);
         EXPECT_EQ(s.take->path, (dir / "sub" / "dir" / "take.wav").string());
         EXPECT_EQ(s.take->first, 2);
         EXPECT_EQ(s.take->seconds, 0.1);
         // 80 + 4,800 = 4,880 bytes: two of the four channels are stored, at 3 bytes each.
         EXPECT_EQ(s.take->bytes, 80u + 800 * 6);
         // Just the full-scale sample in frame 0 counts, as the ramp stays below the clip level.
         EXPECT_EQ(s.take->clipped, 1u);
         EXPECT_EQ(s.take->dropped, 0u);
         EXPECT_EQ(s.error, std::nullopt);
         EXPECT_EQ(s.input, "Deck");
         // The inhibitor is held for the length of the take and let go when it ends.
         EXPECT_EQ(d.activities->held, 0);
         std::vector<float> pair;
         for (std::size_t f = 0; f < 800; ++f) {
             pair.push_back(f == 0 ? 1.0f : ramp(f, 2));
             pair.push_back(ramp(f, 3));
         }
         const std::string bytes = file_bytes(dir / "sub" / "dir" / "take.wav");
         EXPECT_EQ(le(bytes, 76, 4), 800u * 6);
         EXPECT_EQ(bytes.substr(80), sample_bytes(pair));
     }},
    {"a device lost during a take ends it and keeps the file",
     [](Deck& d, const std::filesystem::path& dir) {
         // 100 Hz: 125 seconds in a few pushes, each within the ring's 30 seconds.
         d.host->add_device(input_device("in", "Deck", 2, 100));
         d.r().open("Deck");
         d.await_input("Deck");
         d.r().start((dir / "long.wav").string(), 0);
         d.await_recording(true);
         // Five pushes of 25 seconds each. Two together would be 50 seconds and overfill the ring,
         // so each must reach the disk before the next one.
         for (std::size_t at = 0; at < 12500; at += 2500) {
             d.push("in", 2, 2500, [&](std::size_t f, std::size_t c) { return ramp(at + f, c); });
             d.await_seconds(static_cast<double>(at + 2500) / 100);
         }
         d.host->vanish("in");
         const Status s = d.await_recording(false);
         // 12,500 frames at 100 Hz are 125 seconds, which the message writes as 0:02:05.
         EXPECT_EQ(s.error, "Deck went away at 0:02:05; the take is saved");
         EXPECT_EQ(s.input, std::nullopt);
         EXPECT_EQ(s.rate, 0u);
         EXPECT_EQ(d.activities->held, 0);
         const std::string bytes = file_bytes(dir / "long.wav");
         // 75,080 bytes. Both size fields must match them, 75,000 for the data and 75,072 for
         // RIFF, as in a take that was stopped normally.
         EXPECT_EQ(bytes.size(), 80u + 12500 * 6);
         EXPECT_EQ(le(bytes, 76, 4), 12500u * 6);
         EXPECT_EQ(le(bytes, 4, 4), 12500u * 6 + 72);
     }},
    {"a device lost with no take running closes the input",
     [](Deck& d, const std::filesystem::path&) {
         d.host->add_device(input_device("in", "Deck", 2));
         d.r().open("Deck");
         d.await_input("Deck");
         d.host->vanish("in");
         // Waits for the error, since `recording` is false before and after and would tell
         // nothing.
         const Status s = d.await_error();
         EXPECT_EQ(s.error, "Deck went away");
         EXPECT_EQ(s.input, std::nullopt);
         EXPECT_EQ(s.channels, 0);
     }},
    {"a U8 device cannot be opened",
     [](Deck& d, const std::filesystem::path&) {
         d.host->add_device(input_device("in", "Old", 2, 22050, lumbra_audio::SampleFormat::U8));
         d.r().open("Old");
         const Status s = d.await_error();
         EXPECT_EQ(s.error, "unsupported input format U8");
         EXPECT_EQ(s.input, std::nullopt);
     }},
    {"open and close during a take are ignored",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2, 8000));
         d.host->add_device(input_device("other", "Other", 2, 8000));
         d.r().open("Deck");
         d.await_input("Deck");
         d.r().start((dir / "t.wav").string(), 0);
         d.await_recording(true);
         // Neither command may touch the running take. The 80 frames pushed to Deck afterwards
         // must still arrive, and the input must still be Deck once the take is over.
         d.r().close();
         d.r().open("Other");
         d.push("in", 2, 80, ramp);
         d.await_seconds(0.01);
         d.r().stop();
         const Status s = d.await_recording(false);
         EXPECT_EQ(s.input, "Deck");
         EXPECT_EQ(s.error, std::nullopt);
         EXPECT_EQ(std::filesystem::file_size(dir / "t.wav"), 80u + 80 * 6);
     }},
    {"a failed start leaves the input open, metering, and the file with its header",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2));
         d.r().open("Deck");
         d.await_input("Deck");
         // Set after the input is open, so it hits the open that the start makes. By then the file
         // has been created, which is why it remains with just its 80-byte header.
         d.host->fail_open("in", true);
         d.r().start((dir / "t.wav").string(), 0);
         const Status s = d.await_error();
         EXPECT_EQ(s.error, "open input on in: refused by the test");
         EXPECT_FALSE(s.recording);
         EXPECT_EQ(s.input, "Deck");
         // No inhibitor is taken for a take that did not begin.
         EXPECT_EQ(d.activities->begun, 0);
         EXPECT_EQ(file_bytes(dir / "t.wav").size(), 80u);
         // Full-scale samples must still move both meters, which shows the input is delivering
         // after the failure.
         d.push("in", 2, 64, [](std::size_t, std::size_t) { return 1.0f; });
         EXPECT_EQ(d.r().levels(), (std::vector<float>{1.0f, 1.0f}));
     }},
    {"a start on a path that exists fails and leaves the file alone",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2));
         d.r().open("Deck");
         d.await_input("Deck");
         // The temporary stream closes at the end of the statement, so the text is on disk before
         // the start is sent.
         std::ofstream(dir / "kept.wav") << "someone else's";
         d.r().start((dir / "kept.wav").string(), 0);
         const Status s = d.await_error();
         // 17 is EEXIST on Linux: an existing file is refused, not truncated.
         EXPECT_EQ(s.error, "File exists (os error 17)");
         EXPECT_FALSE(s.recording);
         EXPECT_EQ(file_bytes(dir / "kept.wav"), "someone else's");
     }},
    {"a folder that cannot be made fails the start",
     [](Deck& d, const std::filesystem::path& dir) {
         d.host->add_device(input_device("in", "Deck", 2));
         d.r().open("Deck");
         d.await_input("Deck");
         // A plain file stands where the take's folder should be, so making the folder fails with
         // ENOTDIR, 20 on Linux.
         std::ofstream(dir / "file") << "x";
         d.r().start((dir / "file" / "t.wav").string(), 0);
         EXPECT_EQ(d.await_error().error, "Not a directory (os error 20)");
     }},
};

TEST(Recorder, Commands) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the same file name, and a start refuses a path that exists, so the
        // folder is removed after each case.
        const auto dir = scratch_dir() / "case";
        std::filesystem::create_directories(dir);
        {
            // The inner scope ends the recorder before its folder is deleted.
            Deck d;
            c.run(d, dir);
        }
        std::filesystem::remove_all(dir);
    }
}

TEST(Recorder, InputsListReadableDevicesInHostOrder) {
    auto host = std::make_shared<lumbra_audio::FakeHost>();
    // `inputs` is called on the class and needs no running recorder. A host with no devices gives
    // an empty list.
    EXPECT_TRUE(Recorder::inputs(host).empty());
    host->add_device(input_device("a", "Line", 2, 44100));
    // Three devices here must be left out: one without input, one without a name, and one whose
    // configuration cannot be read.
    host->add_device(
        {.id = "out", .name = "Speakers", .output = true, .input = false, .config = {}});
    host->add_device(
        {.id = "nameless", .name = std::nullopt, .output = false, .input = true, .config = {}});
    host->add_device(input_device("b", "Interface", 12, 96000));
    host->add_device(input_device("c", "Broken", 2));
    host->fail_config("c", true);
    EXPECT_EQ(Recorder::inputs(host),
              (std::vector<InputDevice>{{"Line", 2, 44100}, {"Interface", 12, 96000}}));
    // A listing that fails gives an empty list, not an error.
    host->fail_listing(true);
    EXPECT_TRUE(Recorder::inputs(host).empty());
}

TEST(Recorder, LevelsHoldEachPeakAndFallSlowly) {
    Deck d;
    EXPECT_TRUE(d.r().levels().empty());
    d.host->add_device(input_device("in", "Deck", 2));
    d.r().open("Deck");
    d.await_input("Deck");
    // Levels come from a separate call, so the status argument is ignored and the meters are
    // polled until both channels are there.
    d.await([&](const Status&) { return d.r().levels().size() == 2; }, "meters of two channels");
    // A full-scale sine on the left, -48 dBFS on the right.
    const float quiet = std::pow(10.0f, -48.0f / 20.0f);
    // The sine repeats every 48 frames, which is 1,000 Hz, and 480 frames hold ten periods. Its
    // crest at frame 12 is set to exactly 1.0, so rounding in std::sin cannot lower the peak.
    d.push("in", 2, 480, [&](std::size_t f, std::size_t c) {
        const float s = std::sin(2.0f * 3.14159265f * static_cast<float>(f) / 48.0f);
        return c == 0 ? (f == 12 ? 1.0f : s) : quiet * s;
    });
    std::vector<float> left;
    // The fall goes by readings, not by time: with nothing new pushed, four calls in a row give
    // 1.0, 0.96, 0.92 and 0.88.
    for (int k = 0; k < 4; ++k) {
        const auto levels = d.r().levels();
        ASSERT_EQ(levels.size(), 2u);
        // -48 dBFS is the bottom of the scale, so this channel reads 0 although it carries a
        // signal.
        EXPECT_NEAR(levels[1], 0.0f, 1e-5f);
        left.push_back(levels[0]);
    }
    EXPECT_EQ(left[0], 1.0f);
    for (std::size_t k = 1; k < left.size(); ++k)
        EXPECT_NEAR(left[k], 1.0f - 0.04f * static_cast<float>(k), 1e-6f) << k;
}

TEST(Recorder, LevelOfOneReading) {
    struct Row {
        float peak, previous, level;
    };
    // The level is 1 + dB/48, kept between 0 and 1: a peak of 0.5 is -6.02 dB and gives 0.8746,
    // while 0.001 is -60 dB and gives 0. It drops by at most 0.04 a reading, so 0.1 after 0.9
    // shows 0.86, but after 0.2 it rises straight to 0.5833. A NaN peak counts as silence: 0.02
    // falls to 0, not below.
    const Row rows[] = {
        {1.0f, 0.0f, 1.0f},  {2.0f, 0.0f, 1.0f},           {0.5f, 0.0f, 0.874571f},
        {0.0f, 0.5f, 0.46f}, {std::nanf(""), 0.02f, 0.0f}, {0.001f, 0.0f, 0.0f},
        {0.1f, 0.9f, 0.86f}, {0.1f, 0.2f, 0.583333f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(next_level(r.peak, r.previous), r.level, 1e-5f) << r.peak << " " << r.previous;
}

TEST(Recorder, ADiskThreadThatDiesWithoutReturningIsACrash) {
    // Throws from write where a sink would normally return an error, so the disk thread ends
    // without a result to hand back.
    struct ThrowingSink final : TakeSink {
        lumbra_common::Result<void> write(std::span<const float>) override {
            throw std::runtime_error("out of the blue");
        }
        lumbra_common::Result<void> update_header() override { return {}; }
        lumbra_common::Result<std::uint64_t> finish() override { return 80; }
        std::uint64_t data_bytes() const override { return 0; }
    };
    RecorderOptions options;
    // Replaces the file writer. The Deck fills in the host, the wake period and the counting
    // inhibitor around it.
    options.make_sink = [](const std::filesystem::path&, std::uint16_t, std::uint32_t) {
        return lumbra_common::Result<std::unique_ptr<TakeSink>>(std::make_unique<ThrowingSink>());
    };
    Deck d(std::move(options));
    d.host->add_device(input_device("in", "Deck", 2));
    d.r().open("Deck");
    d.await_input("Deck");
    d.r().start((scratch_dir() / "t.wav").string(), 0);
    d.await_recording(true);
    // Ten frames are enough to make the disk thread call write, which throws.
    d.push("in", 2, 10, ramp);
    const Status s = d.await_recording(false);
    EXPECT_EQ(s.error, "the recorder's disk thread crashed");
    // The crash ends the take and frees the inhibitor, but the input stays open.
    EXPECT_EQ(s.input, "Deck");
    EXPECT_EQ(d.activities->held, 0);
}

// Runs in a child of its own (the limit holds for the whole process): a take past the limit, then
// its status told on standard error.
[[noreturn]] void record_past_a_file_limit(const std::filesystem::path& path, rlim_t limit) {
    // With the signal ignored, a write past the limit fails with an error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    {
        // The Deck is destroyed at the end of this block, since std::_Exit runs no destructors.
        Deck d;
        d.host->add_device(input_device("in", "Deck", 2));
        d.r().open("Deck");
        d.await_input("Deck");
        d.r().start(path.string(), 0);
        d.await_recording(true);
        // More than the writer's 1 MiB buffer, so it must reach the file.
        d.push("in", 2, 200000, ramp);
        // No stop is sent: the failed write itself must end the take.
        const Status s = d.await_recording(false);
        // Pushed after the failure, so that the two levels reported below come from an input that
        // is still open.
        d.push("in", 2, 48, [](std::size_t, std::size_t) { return 0.5f; });
        const auto levels = d.r().levels();
        // Standard error is what EXPECT_EXIT compares, so the child reports its status there in
        // one line.
        std::fprintf(stderr, "error=%s input=%s levels=%zu\n", s.error.value_or("none").c_str(),
                     s.input.value_or("none").c_str(), levels.size());
        std::fflush(stderr);
    }
    std::_Exit(0);
}

TEST(Recorder, WritesThatFailEndTheTakeAndKeepWhatFitted) {
    // The threadsafe style runs the test binary again for the child instead of carrying on from a
    // bare fork, which suits a child that starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto path = scratch_dir() / "limited.wav";
    // 300,084 bytes: the header, 50,000 whole frames, and 4 of the 6 bytes of the next.
    constexpr rlim_t limit = 80 + 6 * 50000 + 4;  // ends inside a frame
    // The text is matched as a regular expression, so the parentheses of the system error are
    // escaped.
    EXPECT_EXIT(record_past_a_file_limit(path, limit), ::testing::ExitedWithCode(0),
                "error=writing " + path.string() +
                    " failed: File too large \\(os error 27\\) input=Deck levels=2");
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), limit);
    std::vector<float> frames;
    for (std::size_t f = 0; f < 50000; ++f) {
        frames.push_back(ramp(f, 0));
        frames.push_back(ramp(f, 1));
    }
    // Compares the 300,000 bytes of whole frames and leaves out the 4 bytes of the broken one.
    EXPECT_EQ(bytes.substr(80, 6 * 50000), sample_bytes(frames));
}

TEST(Recorder, DroppingTheLastHandleEndsTheTake) {
    const auto path = scratch_dir() / "dropped.wav";
    // Held outside the block so the counts can still be read once the Deck is gone.
    auto activities = std::make_shared<testing::ActivityCount>();
    {
        Deck d;
        activities = d.activities;
        d.host->add_device(input_device("in", "Deck", 2, 8000));
        d.r().open("Deck");
        d.await_input("Deck");
        d.r().start(path.string(), 0);
        d.await_recording(true);
        d.push("in", 2, 1000, ramp);
        d.await_seconds(1000.0 / 8000);
        // Not waited for, unlike the first 1,000 frames. These 500 may still be in the ring when
        // the handles go, and must be written out all the same.
        d.push("in", 2, 500, [](std::size_t f, std::size_t c) { return ramp(f + 1000, c); });
        // Declared after the Deck, so it is destroyed before it. As the last handle, it ends the
        // take at the closing brace while the host still exists.
        const Recorder copy = d.r();
        d.recorder.reset();
        EXPECT_TRUE(copy.status().recording);  // a copy keeps the thread
    }
    // Every pushed frame is in the file and the header counts them all.
    const std::string bytes = file_bytes(path);
    // 1,500 frames give 9,080 bytes. They are read straight after the block with no wait, so
    // letting go of the last handle must not return before the file is finished.
    ASSERT_EQ(bytes.size(), 80u + 1500 * 6);
    EXPECT_EQ(le(bytes, 76, 4), 1500u * 6);
    EXPECT_EQ(le(bytes, 4, 4), 1500u * 6 + 72);
    EXPECT_EQ(activities->held, 0);
    EXPECT_EQ(activities->begun, 1);
}

}  // namespace
}  // namespace lumbra_recorder
