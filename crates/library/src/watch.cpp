/*
 * Calls back once the audio files somewhere under a folder have changed and then stayed quiet for
 * a while, using Linux inotify with one watch per folder. Set-up walks the tree on the caller's
 * thread; only then do two threads start. The reader turns inotify events into notices and adds
 * watches for folders that appear, and the gatherer merges a burst of notices into one call of the
 * action. Only the channel's count passes between them, so the table of watched folders needs no
 * lock. Tear-down ends the reader before the gatherer.
 */
#include "lumbra_library/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "lumbra_common/unique_fd.hpp"
#include "lumbra_engine/decode.hpp"
#include "sync_walk.hpp"

namespace lumbra_library::watch {

namespace {

using lumbra_common::fail;
using lumbra_common::Result;
using lumbra_common::UniqueFd;

// Not IN_MODIFY: a file being written would fire on every buffer.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// Notices from the reader to the gatherer.
class Channel {
  public:
    void send() {
        {
            std::lock_guard hold(mutex_);
            ++count_;
        }
        wake_.notify_all();
    }
    // Waits for a notice; false when stopped.
    bool receive(std::stop_token stop) {
        std::unique_lock hold(mutex_);
        if (!wake_.wait(hold, stop, [&] { return count_ > 0; })) return false;
        // Notices that piled up are taken as one: three sends during a long action lead to one
        // more round, not three.
        count_ = 0;
        return true;
    }
    // Waits up to `quiet` for a notice; false on timeout or stop.
    bool receive_within(std::stop_token stop, std::chrono::milliseconds quiet) {
        std::unique_lock hold(mutex_);
        if (!wake_.wait_for(hold, stop, quiet, [&] { return count_ > 0; })) return false;
        count_ = 0;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t count_ = 0;
};

class InotifyWatch final : public Watch {
  public:
    InotifyWatch(UniqueFd inotify, UniqueFd stop_fd, Complaint complaint)
        : inotify_(std::move(inotify)),
          stop_fd_(std::move(stop_fd)),
          complaint_(std::move(complaint)) {}

    ~InotifyWatch() override {
        const std::uint64_t one = 1;
        // The reader blocks in poll without a time limit and cannot see a stop token there, so the
        // eventfd has to wake it. Nothing reads the eventfd, so a write made before the reader
        // reaches poll still counts.
        if (::write(stop_fd_.get(), &one, sizeof one) < 0) {
            // The reader also stops at the stop token below.
        }
        reader_.request_stop();
        if (reader_.joinable()) reader_.join();
        gatherer_.request_stop();
        if (gatherer_.joinable()) gatherer_.join();
    }

    // Watches `folder` and its subfolders; false when the folder itself cannot be watched.
    bool add_tree(const std::filesystem::path& folder, bool is_root, lumbra_common::Error* error) {
        std::set<std::pair<dev_t, ino_t>> ancestry;
        return add_folder(folder, is_root, error, ancestry);
    }

    void start(std::chrono::milliseconds quiet, std::function<void()> action) {
        gatherer_ = std::jthread([this, quiet, action = std::move(action)](std::stop_token stop) {
            while (channel_.receive(stop)) {
                // Each notice begins a fresh wait: with a quiet of 500 ms and notices at 0, 300
                // and 600 ms, the action runs at about 1100 ms.
                while (channel_.receive_within(stop, quiet)) {
                }
                // The inner wait ends the same way on a timeout and on a stop, so this check keeps
                // the action from running during tear-down.
                if (stop.stop_requested()) return;
                action();
            }
        });
        reader_ = std::jthread([this](std::stop_token stop) { read_events(stop); });
    }

  private:
    bool add_folder(const std::filesystem::path& folder, bool is_root, lumbra_common::Error* error,
                    std::set<std::pair<dev_t, ino_t>>& ancestry) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (is_root && error)
                *error = lumbra_common::Error(std::strerror(errno ? errno : ENOTDIR));
            return false;
        }
        if (!is_root && skipped_folder(folder.filename().string())) return true;
        // Device and inode identify the folder whatever path led to it, since stat follows links.
        // The set holds just the chain of folders down to this one, and each is erased on the way
        // out, so a folder linked from two places is walked twice while a loop stops.
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        if (!ancestry.insert(key).second) return true;  // a link back into its own ancestry
        // The watch comes before the listing: a subfolder made in between is then in the listing,
        // in an event, or in both.
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kMask);
        if (wd < 0) {
            const int err = errno;
            if (is_root && error) {
                *error = lumbra_common::Error(std::strerror(err));
                ancestry.erase(key);
                return false;
            }
            // A subfolder that cannot be watched is left out with its subtree and the walk goes
            // on. Running out of watches is reported once, however many folders it hits.
            if (err == ENOSPC && !complained_) {
                complained_ = true;
                if (complaint_) complaint_(lumbra_common::Error("out of folder watches"));
            }
            ancestry.erase(key);
            return true;
        }
        folders_[wd] = folder;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            // Kept apart from ec, so an entry whose type cannot be read does not end the loop.
            std::error_code type_ec;
            if (it->is_directory(type_ec)) add_folder(it->path(), false, nullptr, ancestry);
        }
        ancestry.erase(key);
        return true;
    }

    // True when a folder that appeared holds audio files: they are its events.
    static bool holds_audio(const std::filesystem::path& folder) {
        bool found = false;
        walk_entries(folder, [&](const std::filesystem::path& file, const struct stat&) {
            if (!found && lumbra_engine::is_audio(file)) found = true;
        });
        return found;
    }

    void read_events(std::stop_token stop) {
        alignas(inotify_event) char buffer[64 * 1024];
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
            if (n <= 0) continue;
            bool notice = false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // handle comes first because || would skip it once notice is true, and it also
                // keeps the table of folders up to date.
                notice = handle(*event) || notice;
            }
            if (notice) channel_.send();
        }
    }

    // True when the event counts as a change of the folder's audio files.
    bool handle(const inotify_event& event) {
        // Events were dropped and this one names no folder, so it has to count as a change before
        // the lookup below rejects it.
        if (event.mask & IN_Q_OVERFLOW) return true;
        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            return false;
        }
        const auto found = folders_.find(event.wd);
        if (found == folders_.end() || event.len == 0) return false;
        const std::filesystem::path path = found->second / event.name;
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
            if (skipped_folder(path.filename().string())) return false;
            // Files already inside when the watch is added raise no events of their own, so the
            // folder is watched first and searched afterwards; a file arriving in between is
            // caught by one or the other.
            add_tree(path, false, nullptr);
            return holds_audio(path);
        }
        if (event.mask & IN_ISDIR) return false;
        return lumbra_engine::is_audio(path);
    }

    UniqueFd inotify_;
    UniqueFd stop_fd_;
    Complaint complaint_;
    bool complained_ = false;                                 // reader thread (and set-up) only
    std::unordered_map<int, std::filesystem::path> folders_;  // by watch descriptor; reader only
    Channel channel_;
    std::jthread gatherer_;
    std::jthread reader_;
};

}  // namespace

Result<std::unique_ptr<Watch>> watch(const std::filesystem::path& folder,
                                     std::chrono::milliseconds quiet, std::function<void()> action,
                                     Complaint complaint) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) return fail(std::string("inotify: ") + std::strerror(errno));
    UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_fd.get() < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    auto handle = std::make_unique<InotifyWatch>(std::move(inotify), std::move(stop_fd),
                                                 std::move(complaint));
    lumbra_common::Error error("not a folder");
    // This must finish before start, because from then on the reader changes folders_ without a
    // lock. Changes made meanwhile wait in the inotify queue.
    if (!handle->add_tree(folder, true, &error)) return std::unexpected(error);
    handle->start(quiet, std::move(action));
    return std::unique_ptr<Watch>(std::move(handle));
}

}  // namespace lumbra_library::watch
