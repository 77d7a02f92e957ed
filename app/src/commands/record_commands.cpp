// The recorder's input commands: which inputs there are, and opening or closing one. Their
// effect shows in the recorder's status, never in the answer.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/recorder_records.hpp"

namespace lumbra_app_lib {
namespace {

Answer record_inputs(const Context&) {
    return to_json(lumbra_recorder::Recorder::inputs());
}

Answer record_open(const Context& context, std::optional<std::string> name) {
    if (context.state->recorder) context.state->recorder->open(std::move(name));
    return Json(nullptr);
}

Answer record_close(const Context& context) {
    if (context.state->recorder) context.state->recorder->close();
    return Json(nullptr);
}

}  // namespace

void register_record_commands(CommandTable& table) {
    table.add(make_row("record_inputs", Needs::nothing, record_inputs));
    table.add(make_row("record_open", Needs::state, record_open,
                       arg<std::optional<std::string>>("name")));
    table.add(make_row("record_close", Needs::state, record_close));
}

}  // namespace lumbra_app_lib
