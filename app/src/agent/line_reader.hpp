#pragma once
// Lines from a pipe, read through an 8 KiB buffer.
//
// Threading: one reader per thread. The wake descriptor (an eventfd) ends the reading from
// another thread once it is signalled.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace lumbra_app_lib::agent {

class LineReader {
  public:
    static constexpr std::size_t kBufferBytes = 8192;

    // Neither descriptor is owned.
    LineReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

    // The next line without its "\n" (and a "\r" just before it); a last line without "\n" before
    // end of file counts as one. Nothing at end of file, on a read error, on a line that is not
    // valid UTF-8 and once woken, and nothing ever after.
    std::optional<std::string> next();

  private:
    enum class Fill { data, end_of_file, ended };  // ended: a read error, or woken
    Fill fill();

    int fd_;
    int wake_fd_;
    std::array<char, kBufferBytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool done_ = false;
};

}  // namespace lumbra_app_lib::agent
