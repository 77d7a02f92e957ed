#include "lumbra_app_lib/refresh.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/watching.hpp"
#include "lumbra_common/unique_fd.hpp"
#include "lumbra_engine/embedder.hpp"
#include "lumbra_library/runs.hpp"
#include "refresh/sleep.hpp"

namespace lumbra_app_lib {

namespace {

using Clock = std::chrono::steady_clock;
using lumbra_library::RunOutcome;

void changed(const AppHandle& app) {
    app.emit("library", library_event("changed"));
}

// The instant of the last "changed" of one run, shared with its progress callback.
struct Throttle {
    std::mutex mutex;
    Clock::time_point last = Clock::now();

    // True when a notice is due now; then it counts as sent.
    bool due(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds period) {
        std::lock_guard hold(mutex);
        const auto now = Clock::now();
        if (done != total && now - last <= period) return false;
        last = now;
        return true;
    }
};

// Applies `change` to the refresh's status. The page hears of the status when it changed, and,
// with `always`, in any case (it then knows the pass it saw start has stopped).
template <class Change>
void update_status(const AppHandle& app, Change change, bool always = false) {
    RefreshStatus now;
    bool differs = false;
    {
        auto& r = *app.state().refresh;
        std::lock_guard hold(r.mutex);
        const RefreshStatus before = r.status;
        change(r.status);
        now = r.status;
        differs = now != before;
    }
    if (differs || always) app.emit("library", status_event(now));
}

// The progress of one back-fill stage, then its end (done = total) whatever the run's outcome,
// so the page's readout never stays behind.
class StageProgress {
  public:
    StageProgress(const AppHandle& app, const char* stage, std::uint64_t total)
        : app_(app), stage_(stage), total_(total) {
        app_.emit("library", progress_event(stage_, 0, total_));
    }
    ~StageProgress() { app_.emit("library", progress_event(stage_, total_, total_)); }
    StageProgress(const StageProgress&) = delete;
    StageProgress& operator=(const StageProgress&) = delete;

    void operator()(std::uint64_t done, std::uint64_t total) const {
        if (done < total) app_.emit("library", progress_event(stage_, done, total));
    }

  private:
    const AppHandle& app_;
    const char* stage_;
    std::uint64_t total_;
};

void refresh_loop(const AppHandle& app, const std::shared_ptr<Refresh>& r, std::stop_token stop) {
    for (;;) {
        {
            std::lock_guard hold(r->mutex);
            r->again = false;
        }
        if (auto done = refresh_once(app, stop); !done) {
            std::fprintf(stderr, "refresh failed: %s\n", done.error().full().c_str());
        }
        std::lock_guard hold(r->mutex);
        // Checked under the same mutex that refresh() sets `again` under: no request slips by.
        if (!r->again || stop.stop_requested()) {
            r->running = false;
            return;
        }
    }
}

}  // namespace

Refresh::~Refresh() {
    // The last owner of the state can be one of these threads; it cannot join itself.
    for (auto* t : {&thread, &poll}) {
        if (t->joinable() && t->get_id() == std::this_thread::get_id()) t->detach();
    }
}

void refresh(const AppHandle& app) {
    auto r = app.state().refresh;
    std::lock_guard hold(r->mutex);
    if (r->running) {
        r->again = true;
        return;
    }
    r->running = true;
    // The previous thread cleared `running` as its last step under this mutex: it is ending.
    if (r->thread.joinable()) r->thread.join();
    r->thread =
        std::jthread([app, r](std::stop_token stop) { refresh_loop(app, r, std::move(stop)); });
}

lumbra_common::Result<void> refresh_once(const AppHandle& app, std::stop_token stop) {
    AppState& state = app.state();
    app.emit("library", library_event("syncing"));
    lumbra_library::WorkList pending;
    lumbra_library::WorkList extras;
    bool root_back = false;
    std::filesystem::path folder;
    {
        auto library = state.library.lock();
        if (!library) return std::unexpected(library.error());
        auto root = (*library)->root_or_default();
        if (!root) return std::unexpected(root.error());
        if (!*root) return {};
        // An unplugged drive stops the pass here, before sync could take it for a folder whose
        // files were all deleted; the page says why, and the tracks stay as they were.
        if (auto problem = lumbra_library::root_problem(**root)) {
            update_status(
                app, [&](RefreshStatus& s) { s.folder = problem; }, true);
            return lumbra_common::fail(lumbra_library::root_problem_text(*problem, **root));
        }
        if (auto synced = (*library)->sync(**root); !synced) return std::unexpected(synced.error());
        root_back = refresh_status(state).folder.has_value();
        if (root_back) update_status(app, [](RefreshStatus& s) { s.folder.reset(); });
        folder = **root;
        if (auto imported = (*library)->import_set_folders(**root); !imported) {
            return std::unexpected(imported.error());
        }
        auto p = (*library)->pending_analysis();
        if (!p) return std::unexpected(p.error());
        auto e = (*library)->missing_extras();
        if (!e) return std::unexpected(e.error());
        pending = std::move(*p);
        extras = std::move(*e);
    }
    // A folder that could not be watched while it was away is watched again now it is back.
    if (root_back) start_watching(app, folder);
    changed(app);
    const auto& periods = state.refresh->periods;

    if (!extras.empty() && !stop.stop_requested()) {
        const StageProgress shown(app, "extras", extras.size());
        const auto progress = [&shown](std::uint64_t done, std::uint64_t total) {
            shown(done, total);
        };
        auto run = lumbra_library::backfill_extras(
            state.db_path, extras, lumbra_library::analysis_workers(), stop, progress);
        if (!run) return std::unexpected(run.error());
        if (run->kind == RunOutcome::Kind::Busy) {
            wait_for_analysis_lock(app, state.db_path, stop);
            auto again =
                lumbra_library::backfill_extras(state.db_path, std::move(extras),
                                                lumbra_library::analysis_workers(), stop, progress);
            if (!again) return std::unexpected(again.error());
        }
        changed(app);
    }

    if (!pending.empty() && !stop.stop_requested()) {
        auto throttle = std::make_shared<Throttle>();
        auto progress = [&app, throttle, period = periods.analysis_throttle](std::uint64_t done,
                                                                             std::uint64_t total) {
            app.emit("library", analyzing_event(done, total));
            if (throttle->due(done, total, period)) changed(app);
        };
        auto run = lumbra_library::analyze_pending(
            state.db_path, std::move(pending), lumbra_library::analysis_workers(), progress, stop);
        if (!run) return std::unexpected(run.error());
        // Those tracks stay pending until the next refresh.
        if (run->kind == RunOutcome::Kind::Busy) wait_for_analysis_lock(app, state.db_path, stop);
    }

    if (!stop.stop_requested()) backfill_embeddings(app, stop);
    if (!stop.stop_requested()) record::backfill_fingerprints(app, stop);
    return {};
}

void wait_for_analysis_lock(const AppHandle& app, const std::filesystem::path& db_path,
                            std::stop_token stop) {
    const auto lock_path = lumbra_library::analysis_lock_path(db_path);
    const auto period = app.state().refresh->periods.lock_wait;
    for (;;) {
        if (!refresh_detail::sleep_for(stop, period)) return;
        changed(app);
        lumbra_common::UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        // Closing the descriptor releases the lock at once.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return;
    }
}

void backfill_embeddings(const AppHandle& app, std::stop_token stop) {
    AppState& state = app.state();
    lumbra_library::WorkList list;
    {
        auto library = state.library.lock();
        if (!library) return;
        auto missing = (*library)->missing_embeddings();
        if (!missing) return;
        list = std::move(*missing);
    }
    if (list.empty()) return;
    auto throttle = std::make_shared<Throttle>();
    std::optional<StageProgress> shown;
    shown.emplace(app, "embeddings", list.size());
    auto progress = [&app, &shown, throttle, period = state.refresh->periods.embedding_throttle](
                        std::uint64_t done, std::uint64_t total) {
        (*shown)(done, total);
        if (throttle->due(done, total, period)) changed(app);
    };
    auto run = lumbra_library::backfill_embeddings(
        state.db_path, std::move(list), lumbra_library::analysis_workers(), progress, stop);
    shown.reset();
    if (!run) {
        std::fprintf(stderr, "embeddings skipped: %s\n", run.error().full().c_str());
        // Models that cannot be had are the one cause the user can mend; the page says how.
        if (!lumbra_engine::embed::shared()) {
            update_status(app, [](RefreshStatus& s) { s.models_unavailable = true; });
        }
    } else if (run->kind == RunOutcome::Kind::Busy) {
        wait_for_analysis_lock(app, state.db_path, stop);
    }
}

void watch_database(const AppHandle& app) {
    auto r = app.state().refresh;
    std::lock_guard hold(r->mutex);
    if (r->poll.joinable()) return;
    r->poll = std::jthread([app, period = r->periods.poll](std::stop_token stop) {
        std::optional<std::int64_t> remembered;
        while (refresh_detail::sleep_for(stop, period)) {
            std::int64_t version = 0;
            {
                auto library = app.state().library.lock();
                if (!library) continue;
                auto read = (*library)->data_version();
                if (!read) continue;
                version = *read;
            }
            if (remembered && *remembered != version) changed(app);
            remembered = version;
        }
    });
}

void stop_background(AppState& state) {
    // The watch first: its action requests refreshes. Dropping it joins its threads.
    std::unique_ptr<lumbra_library::watch::Watch> watch;
    if (auto watcher = state.watcher.lock()) watch = std::move((*watcher)->handle);
    watch.reset();
    auto r = state.refresh;
    std::jthread thread;
    std::jthread poll;
    {
        std::lock_guard hold(r->mutex);
        thread = std::move(r->thread);
        poll = std::move(r->poll);
        // No new pass may start once stopping began: a later request finds `running` set.
        r->running = true;
    }
    thread.request_stop();
    poll.request_stop();
}

}  // namespace lumbra_app_lib
