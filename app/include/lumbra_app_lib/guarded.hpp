#pragma once
// A value behind a plain mutex with a poisoned mark: when an exception leaves a holder's scope the
// value may be half changed, so every later lock() fails instead of handing it out.
//
// Threading: lock() blocks until the mutex is free. A Guard belongs to the thread that locked and
// must be dropped on it.

#include <exception>
#include <mutex>
#include <utility>

#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

template <class T>
class Guarded {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                exceptions_ = other.exceptions_;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        T& get() const { return owner_->value_; }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

        void release() {
            if (!owner_) return;
            // More exceptions in flight than when locked: this guard is being unwound.
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

        Guarded* owner_;
        int exceptions_;
    };

    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    lumbra_common::Result<Guard> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return lumbra_common::fail("poisoned lock: another task failed inside");
        }
        return Guard(this);
    }

    bool poisoned() const {
        std::lock_guard hold(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // written and read only under mutex_
    T value_;
};

}  // namespace lumbra_app_lib
