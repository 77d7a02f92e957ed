#pragma once
// The analysis package's levelled logger. Every line carries a target, the module path of the
// code that wrote it ("zorvat_dsp::preprocessing::silence"). Lines go to one process-wide sink:
// by default spdlog's default logger; the engine may install its own sink and tests install a
// capturing one. Lines below the current level are dropped before they are formatted.
//
// Threading: every function here may be called from any thread at any time. A sink is called on
// the thread that logs, possibly from several threads at once, so it must be thread-safe. No log
// line ever changes an analysis result.
//
// Formats are fmt's: a number with N decimals is "{:.Nf}" (fmt's "{:.N}" counts significant
// digits), and a float printed in full goes through `format_full` of "format.hpp" (fmt's "{}"
// switches to exponents for small and large values).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zorvat_dsp::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

std::string_view level_name(Level level);  // "trace", "debug", "info", "warn", "error", "off"

struct Record {
    Level level;
    std::string_view target;   // valid only during the sink call
    std::string_view message;  // valid only during the sink call
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function restores the spdlog default.
void set_sink(Sink sink);

// Lines below `level` are dropped. The default is Info.
void set_level(Level level);
Level level();

namespace detail {
extern std::atomic<std::uint8_t> current_level;
}

// Whether a line of this level would be passed on; cheap, so callers may test before costly work.
inline bool enabled(Level line_level) {
    return line_level != Level::Off && static_cast<std::uint8_t>(line_level) >=
                                           detail::current_level.load(std::memory_order_relaxed);
}

// Hands one finished line to the sink (no level check).
void emit(Level level, std::string_view target, std::string_view message);

// One logger per source file, named after it so that unity builds see no two alike:
// `constexpr log::Logger kConfidenceLog{"zorvat_dsp::analysis::confidence"};`
class Logger {
  public:
    constexpr explicit Logger(std::string_view target) : target_(target) {}

    std::string_view target() const { return target_; }

    template <class... Args>
    void write(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!enabled(level)) return;
        emit(level, target_, fmt::format(format, std::forward<Args>(args)...));
    }

    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::Trace, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::Debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::Info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::Warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::Error, format, std::forward<Args>(args)...);
    }

  private:
    std::string_view target_;
};

}  // namespace zorvat_dsp::log
