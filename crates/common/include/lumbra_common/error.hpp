#pragma once
// The error value shared by the catalogue and the engine: a message plus the chain of causes that
// led to it. Errors are values; nothing here throws.

#include <expected>
#include <string>
#include <vector>

namespace lumbra_common {

class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // `cause` becomes the first underlying cause of the new error, its own causes following it.
    Error(std::string message, const Error& cause);

    // The top-level message alone: what the page is answered with.
    const std::string& message() const { return message_; }

    // The underlying messages, outermost first.
    const std::vector<std::string>& causes() const { return causes_; }

    // The message followed by each cause, joined by ": ": what background work prints.
    std::string full() const;

    // Wraps this error under a new top-level message.
    Error context(std::string outer) const { return Error(std::move(outer), *this); }

    bool operator==(const Error&) const = default;

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("...")` in functions returning a Result.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// An error from a failed system call: the operating system's text for `errno_value`.
Error os_error(int errno_value);

}  // namespace lumbra_common
