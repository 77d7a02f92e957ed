// The catalogue's commands.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/library_delta.hpp"
#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
namespace {

// The page reads the whole library after every change it makes and on every "changed" notice,
// so the answer is kept as text with the catalogue's change stamp: asked again with nothing
// changed, it is not read again; when only a few tracks changed (an edit, an analysis run's
// latest results, whichever connection wrote them), only those are read again.
// Otherwise the text is written as the rows are stepped, under the lock so that the parts agree:
// building records to write from afterwards took longer than the reads and the writing together.
// The window's page, which tells the answer it holds, is answered what changed since
// (library_delta.hpp).
constexpr std::size_t kPatchedShare = 16;
// Past this share of changed tracks the page is answered the whole library: the changes would
// be most of it, and taking the rest from the held one saves little.
constexpr std::size_t kChangesShare = 2;

Answer library_state(const Context& context) {
    AppState& app = *context.state;
    auto library = app.library_reads.lock();
    if (!library) return std::unexpected(library.error());
    auto at = (*library)->change_stamp();
    if (!at) return std::unexpected(at.error());
    const lumbra_library::Library::ChangeStamp stamp = *at;
    const auto& held = context.held_library;
    // The last answer is taken out to be changed where it lies; it is put back once it is the
    // new one, so a failure leaves none kept.
    std::shared_ptr<std::string> text;
    std::vector<TrackPlace> places;
    lumbra_library::Library::ChangeStamp last_stamp;
    std::uint64_t last_serial = 0;
    {
        auto cached = app.library_answer.lock();
        if (!cached) return std::unexpected(cached.error());
        auto& kept = **cached;
        if (kept.text && kept.stamp == stamp) {
            if (!held) return written_json(*kept.text);
            const std::string gen = std::to_string(kept.serial);
            if (*held == gen) return same_library_answer(gen);
            return whole_library_answer(gen, *kept.text);
        }
        text = std::move(kept.text);
        places = std::move(kept.places);
        last_stamp = kept.stamp;
        last_serial = kept.serial;
        kept.text.reset();
        kept.places = {};
    }
    // The page holds the text about to be changed: it is then told only what changed.
    const bool page_holds = text && held && *held == std::to_string(last_serial);
    std::optional<TrackChanges> changes;
    bool written = false;
    if (text) {
        auto changed = (*library)->tracks_changed_since(last_stamp);
        if (!changed) return std::unexpected(changed.error());
        // Each track read alone costs several times its share of a full read.
        if (*changed && (*changed)->size() <= places.size() / kPatchedShare) {
            auto patched = patch_library_state(*text, **library, places, **changed);
            if (!patched) return std::unexpected(patched.error());
            written = *patched;
            if (written && page_holds) changes = changes_in_place(places, **changed);
        }
    }
    if (!written) {
        std::vector<HeldTrack> held_list;
        if (page_holds) held_list = held_tracks(*text, places);
        // Written where the last answer lay: its pages are the process's already, while a new
        // block of tens of megabytes is faulted in page by page (a dispatcher thread's heap gives
        // an emptied one back at once). Room to grow in whole steps: one allocation rather than
        // a dozen doublings, and never two answers held at once.
        constexpr std::size_t kStep = std::size_t{4} << 20;
        const std::size_t last_size = text ? text->size() : 0;
        if (!text) text = std::make_shared<std::string>();
        text->clear();
        text->reserve((last_size + last_size / 8 + kStep) / kStep * kStep);
        places.clear();
        if (auto full = append_library_state(*text, **library, &places); !full) {
            return std::unexpected(full.error());
        }
        if (page_holds && !held_list.empty()) changes = changes_from(*text, places, held_list);
    }
    const std::uint64_t serial = last_serial + 1;
    Answer answer;
    if (!held) {
        answer = written_json(*text);
    } else {
        const std::string gen = std::to_string(serial);
        if (changes && !places.empty() &&
            changes->changed.size() <= places.size() / kChangesShare) {
            answer = library_changes_answer(gen, *held, *text, places, *changes);
        } else {
            answer = whole_library_answer(gen, *text);
        }
    }
    auto cached = app.library_answer.lock();
    if (!cached) return std::unexpected(cached.error());
    (*cached)->stamp = stamp;
    (*cached)->serial = serial;
    (*cached)->text = std::move(text);
    (*cached)->places = std::move(places);
    return answer;
}

}  // namespace

void register_library_commands(CommandTable& table) {
    table.add(make_row("library_state", Needs::state, library_state));
}

}  // namespace lumbra_app_lib
