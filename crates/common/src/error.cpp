#include "lumbra_common/error.hpp"

#include <cstring>

namespace lumbra_common {

Error::Error(std::string message, const Error& cause) : message_(std::move(message)) {
    causes_.reserve(cause.causes_.size() + 1);
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

std::string Error::full() const {
    std::string text = message_;
    for (const auto& cause : causes_) {
        text += ": ";
        text += cause;
    }
    return text;
}

Error os_error(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(errno_value, buffer, sizeof buffer);
    return Error(std::string(text) + " (os error " + std::to_string(errno_value) + ")");
}

}  // namespace lumbra_common
