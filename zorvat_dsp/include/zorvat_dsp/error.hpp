#pragma once
// The one error type of the analysis package. Every fallible operation returns its value or an
// `AnalysisError`; nothing in the package throws across its interface.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zorvat_dsp {

class AnalysisError {
  public:
    // Declaration order is part of the contract (it matches the documented variant order).
    enum class Kind : std::uint8_t {
        InvalidInput,
        DecodingError,
        ProcessingError,
        NotImplemented,
        NumericalError,
    };

    AnalysisError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static AnalysisError invalid_input(std::string message) {
        return {Kind::InvalidInput, std::move(message)};
    }
    static AnalysisError decoding_error(std::string message) {
        return {Kind::DecodingError, std::move(message)};
    }
    static AnalysisError processing_error(std::string message) {
        return {Kind::ProcessingError, std::move(message)};
    }
    static AnalysisError not_implemented(std::string message) {
        return {Kind::NotImplemented, std::move(message)};
    }
    static AnalysisError numerical_error(std::string message) {
        return {Kind::NumericalError, std::move(message)};
    }

    Kind kind() const { return kind_; }
    // The carried text alone, e.g. "Empty audio samples".
    const std::string& message() const { return message_; }

    // "Invalid input: Empty audio samples".
    std::string display() const;
    // The variant name and the quoted text, e.g. InvalidInput("Empty audio samples"); quotes and
    // backslashes inside the text are escaped.
    std::string debug() const;

    bool operator==(const AnalysisError&) const = default;

  private:
    Kind kind_;
    std::string message_;
};

// "InvalidInput", "DecodingError", ...
std::string_view kind_name(AnalysisError::Kind kind);

template <class T>
using Result = std::expected<T, AnalysisError>;

// Shorthands for `return invalid_input("...")` in functions returning a Result.
inline std::unexpected<AnalysisError> invalid_input(std::string message) {
    return std::unexpected(AnalysisError::invalid_input(std::move(message)));
}
inline std::unexpected<AnalysisError> processing_error(std::string message) {
    return std::unexpected(AnalysisError::processing_error(std::move(message)));
}
inline std::unexpected<AnalysisError> numerical_error(std::string message) {
    return std::unexpected(AnalysisError::numerical_error(std::move(message)));
}

}  // namespace zorvat_dsp

// `{}` of an error prints its display form, as log lines like "Beat tracking failed: {}" expect.
template <>
struct fmt::formatter<zorvat_dsp::AnalysisError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const zorvat_dsp::AnalysisError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
