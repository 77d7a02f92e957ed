/*
 * Cuts the bytes of a descriptor into lines. next() uses up the unread part of the buffer, from
 * start_ to end_, and calls fill() only when no newline is left there; done_ makes every end
 * final.
 */
#include "agent/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lumbra_common/text.hpp"

namespace lumbra_app_lib::agent {

LineReader::Fill LineReader::fill() {
    for (;;) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Fill::ended;
        }
        // Looked at before the pipe, so a stop wins even while output keeps coming. The wake is
        // never read here and stays signalled.
        if (watched[1].revents != 0) return Fill::ended;
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return Fill::end_of_file;
        if (got < 0) return Fill::ended;
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
        return Fill::data;
    }
}

std::optional<std::string> LineReader::next() {
    if (done_) return std::nullopt;
    std::string line;
    for (;;) {
        const char* begin = buffer_.data() + start_;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        if (newline) {
            line.append(begin, newline);
            // With "ab\ncd" buffered, "ab" is returned and start_ becomes 3; the next call begins
            // with "cd" and reads on.
            start_ += static_cast<std::size_t>(newline - begin) + 1;
            if (line.ends_with('\r')) line.pop_back();
            break;
        }
        line.append(begin, end_ - start_);
        start_ = end_ = 0;
        const Fill filled = fill();
        if (filled == Fill::data) continue;
        done_ = true;
        // Only a last line cut short by end of file is whole.
        if (filled == Fill::ended || line.empty()) return std::nullopt;
        break;
    }
    // Checked on the joined line, since one character's bytes may arrive in two reads.
    if (!lumbra_common::is_valid_utf8(line)) {
        done_ = true;
        return std::nullopt;
    }
    return line;
}

}  // namespace lumbra_app_lib::agent
