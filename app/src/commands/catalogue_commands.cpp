// The catalogue's single-operation commands: lock the catalogue, make one call, unlock. Text
// arguments go to the catalogue unchanged; it decides what to trim.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumbra_app_lib/command_records.hpp"
#include "lumbra_app_lib/command_table.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_library::Library;
using lumbra_library::TimelineClip;
using I64 = std::int64_t;
using OptI64 = std::optional<std::int64_t>;
using Clips = std::vector<TimelineClip>;

// Turns the value of a catalogue call into its answer; `on_catalogue` picks the overload by the
// result's type. An operation that returns some other type needs an overload of its own, declared
// above that template: for a plain number the compiler considers only the functions it has seen
// before the template.
Json answer_of(std::int64_t id) {
    return id;
}
Json answer_of(const std::vector<lumbra_library::Similar>& found) {
    // Created as an array, since a default Json is null: a search that finds nothing answers [].
    // Json has no reserve of its own, hence the way through the array inside.
    Json out(Json::value_t::array);
    out.get_ref<Json::array_t&>().reserve(found.size());
    for (const auto& similar : found) out.push_back(to_json(similar));
    return out;
}

// Runs `operation` on the locked catalogue. The page is told a catalogue error's message alone.
template <class Operation>
Answer on_catalogue(const Context& context, Operation operation) {
    // The guard lives until this function returns, so the operation and the making of its answer
    // both happen under the lock. The operation is handed the locked catalogue and has no need to
    // lock it itself.
    auto library = context.state->library.lock();
    if (!library) return std::unexpected(library.error());
    auto result = operation(**library);
    if (!result) return lumbra_common::fail(result.error().message());
    // Decided at compile time, because a Result<void> has no value to hand to `answer_of`; an edit
    // that succeeds without a value answers null.
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        return Json(nullptr);
    } else {
        return answer_of(*result);
    }
}

// One catalogue call as a row body.
template <class... Ts, class Operation>
auto body(Operation operation) {
    // `Ts` are written out at the call and become the parameters after the context, so body<I64,
    // bool> makes a callable of (context, I64, bool). The values are this lambda's own; they can
    // be captured by reference and moved from because `on_catalogue` runs the operation once,
    // before it returns.
    return [operation](const Context& context, Ts... values) -> Answer {
        return on_catalogue(
            context, [&](Library& library) { return operation(library, std::move(values)...); });
    };
}

}  // namespace

void register_catalogue_commands(CommandTable& table) {
    // These rows ask for the state alone, as `on_catalogue` reads nothing else from the context.
    // The args stand in the order of the body's parameters and have their types, so a parameter
    // added to a body needs its `arg` at the same place.
    const auto add = [&](std::string name, auto row_body, auto... args) {
        table.add(make_row(std::move(name), Needs::state, std::move(row_body), args...));
    };
    add("set_rating",
        body<I64, std::optional<std::uint8_t>>(
            [](Library& l, I64 id, std::optional<std::uint8_t> rating) {
                return l.set_rating(id, rating);
            }),
        arg<I64>("id"), arg<std::optional<std::uint8_t>>("rating"));
    add("mark_played", body<I64>([](Library& l, I64 id) { return l.mark_played(id); }),
        arg<I64>("id"));
    add("set_cleared",
        body<std::vector<I64>, bool>([](Library& l, const std::vector<I64>& ids, bool cleared) {
            return l.set_cleared(ids, cleared);
        }),
        arg<std::vector<I64>>("ids"), arg<bool>("cleared"));
    add("set_notes", body<I64, std::string>([](Library& l, I64 id, const std::string& notes) {
            return l.set_notes(id, notes);
        }),
        arg<I64>("id"), arg<std::string>("notes"));
    add("set_tag",
        body<I64, std::string, bool>([](Library& l, I64 id, const std::string& tag, bool on) {
            return l.set_tag(id, tag, on);
        }),
        arg<I64>("id"), arg<std::string>("tag"), arg<bool>("on"));
    add("set_flag",
        body<I64, std::optional<std::string>>([](Library& l, I64 id,
                                                 const std::optional<std::string>& reason) {
            // The catalogue takes a view, which points into `reason`; the row body keeps that text
            // until the call is over. No reason stays nullopt, while an empty text arrives as a
            // reason that is present but empty.
            return l.set_flag(id, reason ? std::optional<std::string_view>(*reason) : std::nullopt);
        }),
        arg<I64>("id"), arg<std::optional<std::string>>("reason"));
    add("set_cue",
        body<I64, std::uint8_t, std::optional<double>>(
            [](Library& l, I64 id, std::uint8_t slot, std::optional<double> position) {
                return l.set_cue(id, slot, position);
            }),
        arg<I64>("id"), arg<std::uint8_t>("slot"), arg<std::optional<double>>("position"));
    add("create_crate",
        body<std::string>([](Library& l, const std::string& name) { return l.create_crate(name); }),
        arg<std::string>("name"));
    add("rename_crate", body<I64, std::string>([](Library& l, I64 id, const std::string& name) {
            return l.rename_crate(id, name);
        }),
        arg<I64>("id"), arg<std::string>("name"));
    add("delete_crate", body<I64>([](Library& l, I64 id) { return l.delete_crate(id); }),
        arg<I64>("id"));
    add("move_crate", body<I64, OptI64>([](Library& l, I64 id, OptI64 folder) {
            return l.move_crate(id, folder);
        }),
        arg<I64>("id"), arg<OptI64>("folderId"));
    add("set_crate_archived", body<I64, bool>([](Library& l, I64 id, bool archived) {
            return l.set_crate_archived(id, archived);
        }),
        arg<I64>("id"), arg<bool>("archived"));
    // Track and crate ids have the same type, so swapping them would still compile: the order is
    // track, crate, section in the lambda, the call and the args alike.
    add("set_membership",
        body<I64, I64, OptI64, bool>(
            [](Library& l, I64 track, I64 crate, OptI64 section, bool member) {
                return l.set_membership(track, crate, section, member);
            }),
        arg<I64>("trackId"), arg<I64>("crateId"), arg<OptI64>("sectionId"), arg<bool>("member"));
    add("set_timeline", body<I64, Clips>([](Library& l, I64 crate, const Clips& clips) {
            return l.set_timeline(crate, clips);
        }),
        arg<I64>("crateId"), arg<Clips>("clips"));
    add("create_folder", body<std::string>([](Library& l, const std::string& name) {
            return l.create_folder(name);
        }),
        arg<std::string>("name"));
    add("rename_folder", body<I64, std::string>([](Library& l, I64 id, const std::string& name) {
            return l.rename_folder(id, name);
        }),
        arg<I64>("id"), arg<std::string>("name"));
    add("delete_folder", body<I64>([](Library& l, I64 id) { return l.delete_folder(id); }),
        arg<I64>("id"));
    add("save_set",
        body<std::string, OptI64, Clips>(
            [](Library& l, const std::string& name, OptI64 crate, const Clips& clips) {
                return l.save_set(name, crate, clips);
            }),
        arg<std::string>("name"), arg<OptI64>("crateId"), arg<Clips>("clips"));
    add("rename_saved_set", body<I64, std::string>([](Library& l, I64 id, const std::string& name) {
            return l.rename_saved_set(id, name);
        }),
        arg<I64>("id"), arg<std::string>("name"));
    add("delete_saved_set", body<I64>([](Library& l, I64 id) { return l.delete_saved_set(id); }),
        arg<I64>("id"));
    add("set_saved_set_clips", body<I64, Clips>([](Library& l, I64 id, const Clips& clips) {
            return l.set_saved_set_clips(id, clips);
        }),
        arg<I64>("id"), arg<Clips>("clips"));
    add("similar_tracks", body<I64, std::uint64_t>([](Library& l, I64 id, std::uint64_t limit) {
            return l.similar_tracks(id, static_cast<std::size_t>(limit));
        }),
        arg<I64>("id"), arg<std::uint64_t>("limit"));

    // The overview and the cues under one lock, so that they describe the same catalogue.
    table.add(make_row(
        "track_detail", Needs::state,
        [](const Context& context, I64 id) -> Answer {
            TrackDetail detail;
            // The lambda fills `detail` through its reference and returns a Result<void>, so on
            // success `read` is only a null answer and the real one is built below. Errors
            // returned from here are reduced to their message by `on_catalogue`, as for the other
            // rows.
            auto read = on_catalogue(context, [&](Library& l) -> lumbra_common::Result<void> {
                auto overview = l.waveform(id);
                if (!overview) return std::unexpected(overview.error());
                auto cues = l.cues(id);
                if (!cues) return std::unexpected(cues.error());
                detail.peaks = std::move(overview->peaks);
                detail.envelope = std::move(overview->envelope);
                detail.cues = *cues;
                return {};
            });
            // A failed read is already a finished answer. The lock is released by now, so writing
            // a long overview as JSON holds up no other catalogue command.
            if (!read) return read;
            return to_json(detail);
        },
        arg<I64>("id")));
}

}  // namespace lumbra_app_lib
