// A set of tracks that share one drum kit, mixed tempo-matched with 16-bar blends under crowd
// noise, one of them at turntable speed +2 % and one not in the library: the tracklist names
// every played library track once, in order, from about when it takes the lead, and nothing over
// the track the library does not know.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fingerprint/kit_mix.hpp"
#include "fingerprint/probe_windows.hpp"
#include "fingerprint/recording_stream.hpp"
#include "fingerprint/take_file.hpp"
#include "lumbra_engine/fingerprint_index.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tracklist.hpp"

namespace lumbra_engine::fingerprint::kit_set {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr double kTrackSeconds = 90.0;
constexpr double kEvery = 60.0;  // one track enters every 32 bars
constexpr std::uint32_t kLeftOut = 0;
// The order played; track 0 is not in the library. Tracks 5 to 8 share the kit, never played.
constexpr std::uint32_t kPlayed[] = {1, 2, kLeftOut, 3, 4};
constexpr std::uint32_t kSped = 3;

using testing::match;

class KitSet : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<TrackLandmarks> library;
        for (std::uint32_t id = 0; id <= 8; ++id) {
            tracks_.push_back(testing::render_kit_track(300 + 17 * id, kTrackSeconds, kRate));
            if (id != kLeftOut) library.push_back({id, landmarks(tracks_.back(), kRate)});
        }
        index_ = new Index(Index::build(library));
    }
    static void TearDownTestSuite() {
        delete index_;
        index_ = nullptr;
        tracks_.clear();
    }

    // The set with the one track at `turntable` speed, at 16 dB below the crowd.
    static std::vector<float> set(double turntable) {
        const std::vector<float> sped = testing::vinyl(tracks_[kSped], turntable);
        std::vector<testing::Play> plays;
        for (std::size_t k = 0; k < std::size(kPlayed); ++k) {
            const std::uint32_t id = kPlayed[k];
            plays.push_back({id == kSped ? &sped : &tracks_[id], kEvery * k});
        }
        return testing::mix_plays(plays, kRate, 16.0);
    }

    static inline std::vector<std::vector<float>> tracks_;
    static inline Index* index_ = nullptr;
};

TEST_F(KitSet, ListsEveryPlayedTrackOnceInOrderAndNothingOverTheUnknownOne) {
    struct Case {
        const char* name;
        double turntable;         // speed of track kSped
        const char* sox_effects;  // applied to the take, or none
    };
    // Through the room the sped track's pitch shift and the room together leave too few landmarks
    // to place it, so that take plays it at its own speed.
    const Case cases[] = {
        {"the desk's feed, one track at +2 % on a turntable", 1.02, nullptr},
        {"through a room: band-limited and reverberant", 1.0, "sinc 60-3800 reverb 15 50 20"},
    };
    testing::TakeOptions mono;
    mono.channels = 1;
    mono.rate = kRate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = testing::write_take("kit-set.wav", set(c.turntable), mono);
        if (c.sox_effects != nullptr) {
            if (std::system("sox --version > /dev/null 2>&1") != 0) {
                GTEST_SKIP() << "sox is not installed";
            }
            const auto room = testing::test_dir() / "kit-set-room.wav";
            const std::string command = "sox -q '" + path.string() + "' -b 24 '" + room.string() +
                                        "' " + c.sox_effects + " remix -";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            path = room;
        }
        auto take = open_wav_stream(path);
        ASSERT_TRUE(take.has_value());
        const std::vector<Found> list = match(*take, *index_);

        std::vector<std::uint32_t> want;
        for (std::uint32_t id : kPlayed)
            if (id != kLeftOut) want.push_back(id);
        std::vector<std::uint32_t> got;
        for (const Found& f : list) got.push_back(f.track);
        EXPECT_EQ(got, want);
        for (const Found& f : list) {
            SCOPED_TRACE(f.track);
            const auto played =
                std::find(std::begin(kPlayed), std::end(kPlayed), f.track) - std::begin(kPlayed);
            // It is the louder one from halfway through its blend in; the first from the start.
            const double leads =
                played == 0 ? 0.0 : kEvery * static_cast<double>(played) + testing::kBlend / 2;
            EXPECT_TRUE(f.strong_at.has_value());
            EXPECT_NEAR(f.strong_at.value_or(-100.0f), leads, 5.0);
        }
    }
}

}  // namespace
}  // namespace lumbra_engine::fingerprint::kit_set
