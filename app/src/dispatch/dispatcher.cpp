/*
 * Runs commands away from the caller's thread and hands each result to the resolver given with the
 * call. invoke finds the row, packs a job and queues it on one of two workers: a single thread
 * that keeps arrival order, or a small pool for asynchronous rows. The worker's thread builds the
 * context, runs the row and answers. On stopping, jobs not yet started are answered with an error,
 * and running ones are waited for.
 */
#include "lumbra_app_lib/dispatcher.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lumbra_app_lib {
namespace {

constexpr const char* kClosing = "the application is closing";
// Up to this many asynchronous commands run at once, and they may finish in another order than
// they came.
constexpr std::size_t kPoolThreads = 2;

// The row points into the dispatcher's table, so the table must stay unchanged while jobs exist.
// Everything else is owned by the job.
struct Job {
    const Row* row;
    Json args;
    std::vector<std::pair<std::string, std::string>> duplicate_keys;
    std::optional<std::string> held_library;
    Resolver resolve;
};

// A queue served by its own threads, in arrival order.
class Worker {
  public:
    Worker(std::size_t threads, std::function<void(Job&)> run) : run_(std::move(run)) {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
        }
    }

    // False once stopped: the job is left to the caller.
    bool push(Job& job) {
        {
            std::lock_guard hold(mutex_);
            // Tested under the same lock that stop takes, so a job is either queued before the
            // stop and returned by it, or refused here; none is lost. A refused job has not been
            // moved from, so its resolver can still be used.
            if (stopped_) return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    // The jobs not yet started; the threads end after their current job.
    std::deque<Job> stop() {
        std::deque<Job> left;
        {
            std::lock_guard hold(mutex_);
            stopped_ = true;
            // The queue is emptied before the threads are told to stop, so a waking thread finds
            // no job and ends.
            left.swap(jobs_);
        }
        for (auto& thread : threads_) thread.request_stop();
        wake_.notify_all();
        return left;
    }

    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

  private:
    void serve(std::stop_token stop) {
        while (true) {
            Job job;
            {
                std::unique_lock hold(mutex_);
                // Wakes for a job or for a stop request; the lock is released during the wait.
                wake_.wait(hold, stop, [this] { return !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopped
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so other jobs can be queued and taken meanwhile.
            run_(job);
        }
    }

    std::function<void(Job&)> run_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_;
    bool stopped_ = false;
    // Declared last: the threads use the members above, which must exist before they start and
    // until they have ended.
    std::vector<std::jthread> threads_;
};

// A resolver that throws is reported here, since an exception leaving a worker's thread would end
// the process.
void answer(const Resolver& resolve, Answer value) {
    try {
        resolve(std::move(value));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "answering a command failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "answering a command failed\n");
    }
}

}  // namespace

// The order of the members matters: the workers start their threads when built, and the jobs use
// app and table, so these come first and are destroyed last.
struct Dispatcher::Impl {
    Impl(AppHandle app_handle, CommandTable rows)
        : app(std::move(app_handle)),
          table(std::move(rows)),
          commands(1, [this](Job& job) { run(job); }),
          pool(kPoolThreads, [this](Job& job) { run(job); }) {}

    // Steps 2 to 4 of a call: the context, the arguments, the body. Whatever the body throws
    // rejects the call; a lock it held is left poisoned by the unwinding.
    void run(Job& job) {
        Answer result = [&]() -> Answer {
            try {
                Context context;
                context.held_library = std::move(job.held_library);
                // The row's needs decide what the context gets; for Needs::nothing neither app nor
                // state is set.
                const Needs needs = job.row->needs;
                if (needs == Needs::app || needs == Needs::app_and_state) context.app = &app;
                if (needs == Needs::state || needs == Needs::app_and_state) {
                    context.state = &app.state();
                }
                return job.row->run(context, CallArgs{job.args, &job.duplicate_keys});
            } catch (const std::exception& error) {
                return lumbra_common::fail(error.what());
            } catch (...) {
                return lumbra_common::fail("command failed");
            }
        }();
        answer(job.resolve, std::move(result));
    }

    AppHandle app;
    CommandTable table;
    std::mutex stop_mutex;
    bool stopped = false;
    Worker commands;  // the dispatcher thread
    Worker pool;      // the task pool
};

Dispatcher::Dispatcher(AppHandle app) : Dispatcher(std::move(app), command_table()) {}

Dispatcher::Dispatcher(AppHandle app, CommandTable table)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(table))) {}

Dispatcher::~Dispatcher() {
    stop();
}

bool Dispatcher::invoke(std::string name, Json args, Resolver resolve) {
    return invoke(Call{std::move(name), std::move(args), {}, {}}, std::move(resolve));
}

// False means that no such command exists, and then the resolver is not called. True means the
// call was accepted for an answer, even if that answer is that the application is closing.
bool Dispatcher::invoke(Call call, Resolver resolve) {
    const Row* row = impl_->table.find(call.cmd);
    if (!row) return false;
    Job job{row, std::move(call.args), std::move(call.duplicate_keys),
            std::move(call.held_library), std::move(resolve)};
    Worker& worker = row->asynchronous ? impl_->pool : impl_->commands;
    if (!worker.push(job)) answer(job.resolve, lumbra_common::fail(kClosing));
    return true;
}

void Dispatcher::stop() {
    {
        std::lock_guard hold(impl_->stop_mutex);
        // The flag is set and the lock released before any job is answered, so a resolver that
        // calls stop again returns here instead of waiting for itself.
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    for (Worker* worker : {&impl_->commands, &impl_->pool}) {
        for (auto& job : worker->stop()) answer(job.resolve, lumbra_common::fail(kClosing));
    }
    // Joined after both workers have been stopped, so neither takes new jobs while the other
    // finishes. A worker's own thread must not get here, as it cannot join itself.
    impl_->commands.join();
    impl_->pool.join();
}

}  // namespace lumbra_app_lib
