// What the refresh found that the catalogue cannot show: a music folder out of reach, models
// that could not be had. The page asks once it has loaded, and follows the "status" events.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/refresh.hpp"

namespace lumbra_app_lib {
namespace {

Answer refresh_status_command(const Context& context) {
    return status_json(refresh_status(*context.state));
}

}  // namespace

void register_status_commands(CommandTable& table) {
    table.add(make_row("refresh_status", Needs::state, refresh_status_command));
}

}  // namespace lumbra_app_lib
