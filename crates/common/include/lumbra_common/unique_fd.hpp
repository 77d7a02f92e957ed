#pragma once
// Owns a file descriptor and closes it when it goes.

#include <unistd.h>
#include <cerrno>

#include <utility>

#include "lumbra_common/error.hpp"

namespace lumbra_common {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error that a deferred write may only show here.
    Result<void> close() {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(os_error(errno));
        return {};
    }

  private:
    int fd_;
};

}  // namespace lumbra_common
