// The recorder's commands: which inputs there are, opening or closing one, starting and stopping
// a take. Their effect shows in the recorder's status, never in the answer.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/record.hpp"
#include "lumbra_app_lib/recorder_records.hpp"

namespace lumbra_app_lib {
namespace {

// A static call: the inputs can be listed with no recorder in the state, so its row needs nothing.
Answer record_inputs(const Context&) {
    return to_json(lumbra_recorder::Recorder::inputs());
}

// With no recorder this does nothing and still answers null, so the answer does not tell whether
// an input was opened; `record_close` works the same way.
Answer record_open(const Context& context, std::optional<std::string> name) {
    if (context.state->recorder) context.state->recorder->open(std::move(name));
    return Json(nullptr);
}

Answer record_close(const Context& context) {
    if (context.state->recorder) context.state->recorder->close();
    return Json(nullptr);
}

// On success the answer is the path that `record::record_start` gives back. Starting and stopping
// pass on their errors, which opening and closing have no way to do.
Answer record_start(const Context& context, std::string name, std::uint16_t pair) {
    auto path = record::record_start(*context.state, name, pair);
    if (!path) return std::unexpected(path.error());
    return Json(std::move(*path));
}

Answer record_stop(const Context& context) {
    // Stopping goes through the app handle, not the bare state, hence the row's
    // Needs::app_and_state.
    if (auto stopped = record::record_stop(*context.app); !stopped)
        return std::unexpected(stopped.error());
    return Json(nullptr);
}

}  // namespace

void register_record_commands(CommandTable& table) {
    table.add(make_row("record_inputs", Needs::nothing, record_inputs));
    table.add(make_row("record_open", Needs::state, record_open,
                       arg<std::optional<std::string>>("name")));
    table.add(make_row("record_close", Needs::state, record_close));
    table.add(make_row("record_start", Needs::state, record_start, arg<std::string>("name"),
                       arg<std::uint16_t>("pair")));
    table.add(make_row("record_stop", Needs::app_and_state, record_stop));
}

}  // namespace lumbra_app_lib
