#pragma once
// The one runner behind every analysis run: lock, own connection, a pool of workers computing
// per-file results, and the stores on the calling thread.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lumbra_common/text.hpp"
#include "lumbra_engine/decode_stop.hpp"
#include "lumbra_library/runs.hpp"

namespace lumbra_library::jobs {

// The exclusive lock on the analysis lock file, held while the object lives.
class AnalysisLock {
  public:
    // None when another holder has it; an error when the file cannot be opened or locked at all.
    static Result<std::optional<AnalysisLock>> try_take(const std::filesystem::path& db_path) {
        const auto path = analysis_lock_path(db_path);
        // Close-on-exec: a child started during the run must not keep the lock alive.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return std::unexpected(
                lumbra_common::os_error(errno).context("open " + lumbra_common::path_text(path)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return std::optional<AnalysisLock>();
            return std::unexpected(
                lumbra_common::os_error(error).context("lock " + lumbra_common::path_text(path)));
        }
        return std::optional<AnalysisLock>(AnalysisLock(fd));
    }
    AnalysisLock(AnalysisLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    AnalysisLock& operator=(AnalysisLock&&) = delete;
    ~AnalysisLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    explicit AnalysisLock(int fd) : fd_(fd) {}
    int fd_;
};

// Unbounded many-to-one channel; `receive` gives none once every sender has finished.
template <class T>
class Channel {
  public:
    explicit Channel(std::size_t senders) : senders_(senders) {}
    void send(T value) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
    }
    void sender_done() {
        {
            std::lock_guard lock(mutex_);
            --senders_;
        }
        ready_.notify_one();
    }
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    std::size_t senders_;
};

// What a run does with each file, and with each result.
template <class T>
struct Job {
    const char* name;  // for the line a failed item leaves on standard error
    std::function<Result<T>(const std::string& path)> per_file;
    std::function<Result<void>(Library&, std::int64_t track_id, T&& value)> store;
};

// Runs `job` over `list`. `stop` ends the run early between items: what was stored counts.
template <class T>
Result<RunOutcome> run(const std::filesystem::path& db_path, WorkList list, unsigned workers,
                       const Job<T>& job, const Progress& progress, std::stop_token stop = {}) {
    if (list.empty()) return RunOutcome::done(0);

    auto lock = AnalysisLock::try_take(db_path);
    if (!lock) return std::unexpected(lock.error());
    if (!*lock) return RunOutcome::busy();

    auto library = Library::open(db_path);
    if (!library) return std::unexpected(library.error());

    struct Message {
        std::size_t index;
        Result<T> result;
    };
    const std::size_t total = list.size();
    const unsigned threads = std::clamp(workers, 1u, 4u);
    Channel<Message> channel(threads);
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> stopping{false};

    // The producer hands the list to the pool and waits for it; the pool threads share the
    // list through one cursor, so whichever thread is free takes the next file.
    std::jthread producer([&] {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                lower_priority();
                // A stop reaches into the file being decoded, not only between files.
                lumbra_engine::DecodeStop watched(stop);
                for (;;) {
                    if (stopping.load() || stop.stop_requested()) break;
                    const std::size_t i = cursor.fetch_add(1);
                    if (i >= total) break;
                    channel.send(Message{i, job.per_file(list[i].second)});
                }
                channel.sender_done();
            });
        }
    });

    std::uint64_t stored = 0;
    std::uint64_t received = 0;
    while (auto message = channel.receive()) {
        if (stopping) continue;  // drain what the pool already sent; store no more
        ++received;
        const auto& [track_id, path] = list[message->index];
        if (message->result) {
            auto r = job.store(*library, track_id, std::move(*message->result));
            if (r) {
                ++stored;
            } else {
                std::fprintf(stderr, "%s: storing %s failed: %s\n", job.name, path.c_str(),
                             r.error().full().c_str());
            }
        } else {
            std::fprintf(stderr, "%s: %s failed: %s\n", job.name, path.c_str(),
                         message->result.error().full().c_str());
        }
        if (progress) progress(received, total);
        if (stop.stop_requested()) stopping = true;
    }
    // Every sender has finished, so the pool threads are ending; the producer joins them.
    lock->reset();    // frees the lock
    producer.join();  // the pool has already ended: every sender is done
    return RunOutcome::done(stored);
}

}  // namespace lumbra_library::jobs
