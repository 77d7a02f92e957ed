#pragma once
// Helpers for the in-process tests: a fresh catalogue per test, rows arranged in it directly, and
// calls answered as text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "lumbra_app_lib/dispatcher.hpp"
#include "lumbra_app_lib/json_text.hpp"
#include "lumbra_common_testing/temp_dir.hpp"
#include "lumbra_library_testing/raw_db.hpp"

namespace lumbra_app_lib::testing {

// A whole file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

using lumbra_common::testing::TempDir;
using lumbra_library::testing::insert_track;
using lumbra_library::testing::RawDb;
using lumbra_library::testing::TrackRow;

// "ok <json>" or "error <message>": the answer as the page would tell it apart, its value in the
// bridge's own text.
inline std::string answer_text(const Answer& answer) {
    return answer ? "ok " + json_text(*answer) : "error " + answer.error().message();
}

// A call whose answer can be awaited.
struct Pending {
    bool handled = false;
    std::shared_ptr<std::promise<std::string>> promise =
        std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = promise->get_future();

    // A guard against a dispatcher that never answers, not a measure of speed.
    std::string get() {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return "no answer";
        }
        return future.get();
    }
};

// `held_library`, when given, as the window's bridge tells it beside the message. A pointer, not
// an optional by value: g++ 12 at -O1 took a defaulted optional string for uninitialized.
inline Pending send(Dispatcher& dispatcher, std::string_view message,
                    const std::string* held_library = nullptr) {
    Pending pending;
    auto call = parse_call(message);
    if (!call) {
        pending.promise->set_value("unparsed " + call.error().message());
        return pending;
    }
    if (held_library) call->held_library = *held_library;
    auto promise = pending.promise;
    pending.handled = dispatcher.invoke(
        std::move(*call), [promise](Answer answer) { promise->set_value(answer_text(answer)); });
    if (!pending.handled) pending.promise->set_value("not handled");
    return pending;
}

inline std::string call(Dispatcher& dispatcher, std::string_view message,
                        const std::string* held_library = nullptr) {
    return send(dispatcher, message, held_library).get();
}

}  // namespace lumbra_app_lib::testing
