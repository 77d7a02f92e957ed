#pragma once
// Captures the analysis package's log lines for the lifetime of the object, at every level, and
// restores the default sink and the previous level afterwards. One capture at a time.

#include <mutex>
#include <string>
#include <vector>

#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::testing {

struct CapturedLine {
    log::Level level;
    std::string target;
    std::string message;

    bool operator==(const CapturedLine&) const = default;
};

class LogCapture {
  public:
    LogCapture() : previous_level_(log::level()) {
        log::set_level(log::Level::Trace);
        log::set_sink([this](const log::Record& record) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(
                {record.level, std::string(record.target), std::string(record.message)});
        });
    }
    ~LogCapture() {
        log::set_sink({});
        log::set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    // The messages of one level, in order.
    std::vector<std::string> messages(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.level == level) out.push_back(line.message);
        }
        return out;
    }

  private:
    log::Level previous_level_;
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

}  // namespace zorvat_dsp::testing
