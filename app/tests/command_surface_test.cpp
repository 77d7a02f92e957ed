// The whole command surface as the page sees it: exactly these names, each with its argument keys
// in decoding order, and only the two waveform commands off the dispatcher thread.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lumbra_app_lib/command_table.hpp"

namespace lumbra_app_lib {
namespace {

struct Surface {
    const char* name;
    // Compared as a whole list, so order counts: {"id", "limit"} and {"limit", "id"} are different
    // rows.
    std::vector<std::string> keys;
};

const std::vector<Surface>& surface() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for both loops over it.
    static const std::vector<Surface> rows = {
        {"library_state", {}},
        {"track_detail", {"id"}},
        {"track_waveform", {"id"}},
        {"recording_waveform", {"id"}},
        {"similar_tracks", {"id", "limit"}},
        {"rescan", {}},
        {"set_root", {"root"}},
        {"refresh_status", {}},
        {"reveal", {"path"}},
        {"set_rating", {"id", "rating"}},
        {"set_notes", {"id", "notes"}},
        {"set_tag", {"id", "tag", "on"}},
        {"set_flag", {"id", "reason"}},
        {"mark_played", {"id"}},
        {"set_cleared", {"ids", "cleared"}},
        {"set_cue", {"id", "slot", "position"}},
        {"set_membership", {"trackId", "crateId", "sectionId", "member"}},
        {"set_timeline", {"crateId", "clips"}},
        {"create_crate", {"name"}},
        {"rename_crate", {"id", "name"}},
        {"delete_crate", {"id"}},
        {"move_crate", {"id", "folderId"}},
        {"set_crate_archived", {"id", "archived"}},
        {"create_folder", {"name"}},
        {"rename_folder", {"id", "name"}},
        {"delete_folder", {"id"}},
        {"save_set", {"name", "crateId", "clips"}},
        {"rename_saved_set", {"id", "name"}},
        {"delete_saved_set", {"id"}},
        {"set_saved_set_clips", {"id", "clips"}},
        {"audio_outputs", {}},
        {"player_load", {"id", "start", "play"}},
        {"player_toggle", {}},
        {"player_seek", {"seconds"}},
        {"set_audio_output", {"name"}},
        {"usb_sticks", {}},
        {"eject_stick", {"stick"}},
        {"export_usb", {"crateIds", "setIds", "tags", "library", "stick", "replace"}},
        {"record_inputs", {}},
        {"record_open", {"name"}},
        {"record_close", {}},
        {"record_start", {"name", "pair"}},
        {"record_stop", {}},
        {"recordings", {}},
        {"recordings_folder", {}},
        {"make_tracklist", {"path"}},
        {"player_load_recording", {"id", "start", "play"}},
        {"move_recording", {"id", "folderId"}},
        {"rename_recording", {"id", "name"}},
        {"trash_recording", {"id"}},
        {"set_recording_archived", {"id", "archived"}},
        {"create_recording_folder", {"name"}},
        {"rename_recording_folder", {"id", "name"}},
        {"delete_recording_folder", {"id"}},
        {"agent_start", {}},
        {"agent_send", {"line"}},
        {"agent_stop", {}},
    };
    return rows;
}

TEST(CommandSurface, HoldsExactlyTheTableNamesWithTheirKeys) {
    const auto table = command_table();
    // Fails at once if a row is dropped from or added to the list above, before the table itself
    // is looked at. A change to the command set means changing this count and the one at the end.
    ASSERT_EQ(surface().size(), 57u);

    std::set<std::string> expected;
    for (const auto& row : surface()) {
        // A set folds repeats, so a name listed twice above would leave 56 expected names and
        // could not pass both checks at the end.
        expected.insert(row.name);
        const Row* found = table.find(row.name);
        // Must be fatal, since the next checks read through the pointer.
        ASSERT_NE(found, nullptr) << row.name << " is not registered";
        EXPECT_EQ(found->keys, row.keys) << row.name;
        // Made a std::string so that == compares text. With the plain const char* it would compare
        // addresses.
        const std::string name = row.name;
        // Checks both directions in one go: the two waveform rows must have the flag set, and
        // every other row must have it clear.
        EXPECT_EQ(found->asynchronous, name == "track_waveform" || name == "recording_waveform")
            << name;
    }
    // The loop above finds expected names that are not registered. This part goes the other way
    // and finds registered names that nobody expects, so together they prove the two sets equal.
    std::set<std::string> registered;
    for (const Row* row : table.rows()) registered.insert(row->name);
    for (const auto& name : registered) EXPECT_TRUE(expected.contains(name)) << name << " is extra";
    EXPECT_EQ(registered.size(), 57u);
}

}  // namespace
}  // namespace lumbra_app_lib
