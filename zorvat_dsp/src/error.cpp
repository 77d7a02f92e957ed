#include "zorvat_dsp/error.hpp"

namespace zorvat_dsp {

std::string_view kind_name(AnalysisError::Kind kind) {
    switch (kind) {
        case AnalysisError::Kind::InvalidInput:
            return "InvalidInput";
        case AnalysisError::Kind::DecodingError:
            return "DecodingError";
        case AnalysisError::Kind::ProcessingError:
            return "ProcessingError";
        case AnalysisError::Kind::NotImplemented:
            return "NotImplemented";
        case AnalysisError::Kind::NumericalError:
            return "NumericalError";
    }
    return "Unknown";
}

std::string AnalysisError::display() const {
    std::string_view prefix;
    switch (kind_) {
        case Kind::InvalidInput:
            prefix = "Invalid input: ";
            break;
        case Kind::DecodingError:
            prefix = "Decoding error: ";
            break;
        case Kind::ProcessingError:
            prefix = "Processing error: ";
            break;
        case Kind::NotImplemented:
            prefix = "Not implemented: ";
            break;
        case Kind::NumericalError:
            prefix = "Numerical error: ";
            break;
    }
    std::string text(prefix);
    text += message_;
    return text;
}

std::string AnalysisError::debug() const {
    std::string text(kind_name(kind_));
    text += "(\"";
    for (const char c : message_) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

}  // namespace zorvat_dsp
