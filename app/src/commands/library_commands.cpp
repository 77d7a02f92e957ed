// The catalogue's commands.

#include <memory>
#include <string>
#include <vector>

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
namespace {

// The page reads the whole library after every change it makes and on every "changed" notice,
// so the answer is kept as text with the catalogue's change stamp: asked again with nothing
// changed, it is not read again; when only a few tracks changed (an edit, an analysis run's
// latest results, whichever connection wrote them), only those are read again.
// Otherwise the text is written as the rows are stepped, under the lock so that the parts agree:
// building records to write from afterwards took longer than the reads and the writing together.
constexpr std::size_t kPatchedShare = 16;

Answer library_state(const Context& context) {
    AppState& app = *context.state;
    auto library = app.library.lock();
    if (!library) return std::unexpected(library.error());
    auto at = (*library)->change_stamp();
    if (!at) return std::unexpected(at.error());
    const lumbra_library::Library::ChangeStamp stamp = *at;
    // The last answer is taken out to be changed where it lies; it is put back once it is the
    // new one, so a failure leaves none kept.
    std::shared_ptr<std::string> text;
    std::vector<TrackPlace> places;
    lumbra_library::Library::ChangeStamp last_stamp;
    {
        auto cached = app.library_answer.lock();
        if (!cached) return std::unexpected(cached.error());
        if ((*cached)->text && (*cached)->stamp == stamp) return written_json(*(*cached)->text);
        text = std::move((*cached)->text);
        places = std::move((*cached)->places);
        last_stamp = (*cached)->stamp;
        (*cached)->text.reset();
        (*cached)->places = {};
    }
    bool written = false;
    if (text) {
        auto changed = (*library)->tracks_changed_since(last_stamp);
        if (!changed) return std::unexpected(changed.error());
        // Each track read alone costs several times its share of a full read.
        if (*changed && (*changed)->size() <= places.size() / kPatchedShare) {
            auto patched = patch_library_state(*text, **library, places, **changed);
            if (!patched) return std::unexpected(patched.error());
            written = *patched;
        }
    }
    if (!written) {
        // The last answer's size with room to grow: one allocation rather than a dozen doublings.
        // It is let go first, so that two answers of tens of megabytes are never held at once;
        // in whole steps, so that the next answer fits where the last one lay.
        constexpr std::size_t kStep = std::size_t{4} << 20;
        const std::size_t last_size = text ? text->size() : 0;
        text = std::make_shared<std::string>();
        text->reserve((last_size + last_size / 8 + kStep) / kStep * kStep);
        places.clear();
        if (auto full = append_library_state(*text, **library, &places); !full) {
            return std::unexpected(full.error());
        }
    }
    auto answer = written_json(*text);
    auto cached = app.library_answer.lock();
    if (!cached) return std::unexpected(cached.error());
    (*cached)->stamp = stamp;
    (*cached)->text = std::move(text);
    (*cached)->places = std::move(places);
    return answer;
}

}  // namespace

void register_library_commands(CommandTable& table) {
    table.add(make_row("library_state", Needs::state, library_state));
}

}  // namespace lumbra_app_lib
