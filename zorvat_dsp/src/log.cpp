#include "zorvat_dsp/log.hpp"

#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

namespace zorvat_dsp::log {

namespace detail {
std::atomic<std::uint8_t> current_level{static_cast<std::uint8_t>(Level::Info)};
}

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
        case Level::Off:
            return spdlog::level::off;
    }
    return spdlog::level::off;
}

void spdlog_sink(const Record& record) {
    spdlog::log(to_spdlog(record.level), "{}: {}", record.target, record.message);
}

// The sink is swapped rarely and read on every line: readers copy the pointer under the lock and
// call the sink outside it, so a slow sink never blocks a swap and a swap never frees a sink that
// is still running.
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

std::shared_ptr<const Sink> sink_snapshot() {
    const std::lock_guard lock(sink_mutex);
    return current_sink;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "trace";
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warn:
            return "warn";
        case Level::Error:
            return "error";
        case Level::Off:
            return "off";
    }
    return "off";
}

void set_sink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) next = std::make_shared<const Sink>(std::move(sink));
    const std::lock_guard lock(sink_mutex);
    current_sink.swap(next);
}

void set_level(Level level) {
    detail::current_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level level() {
    return static_cast<Level>(detail::current_level.load(std::memory_order_relaxed));
}

void emit(Level level, std::string_view target, std::string_view message) {
    const Record record{level, target, message};
    if (const auto sink = sink_snapshot()) {
        (*sink)(record);
    } else {
        spdlog_sink(record);
    }
}

}  // namespace zorvat_dsp::log
