// The rows of the USB export: the stick list, eject and the export itself.

#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/usb_eject.hpp"
#include "lumbra_app_lib/usb_export.hpp"

namespace lumbra_app_lib {

void register_export_commands(CommandTable& table) {
    // Needs neither app nor state: the folders to look in come from the process's stick
    // configuration. Starting from an array makes an empty list answer [] rather than null.
    table.add(make_row("usb_sticks", Needs::nothing, [](const Context&) -> Answer {
        Json list = Json::array();
        for (const auto& stick : usb::usb_sticks(usb::process_stick_config().roots)) {
            list.push_back(usb::to_json(stick));
        }
        return list;
    }));
    table.add(make_row(
        "eject_stick", Needs::nothing,
        [](const Context&, const std::string& stick) -> Answer {
            // Gets the whole configuration, where the listing and the export take only its roots.
            auto ejected = usb::eject_stick(usb::process_stick_config(), stick);
            if (!ejected) return std::unexpected(ejected.error());
            return Json(nullptr);
        },
        arg<std::string>("stick")));
    table.add(make_row(
        "export_usb", Needs::app_and_state,
        [](const Context& context, std::vector<std::int64_t> crate_ids,
           std::vector<std::int64_t> set_ids, std::vector<std::string> tags, bool library,
           std::string stick, bool replace) -> Answer {
            // The braces fill the request by position. `library` and `replace` are both bools, so
            // swapping them would still compile. On success the answer is null; a failure passes
            // on the error of `export_usb`.
            auto started = usb::export_usb(*context.app, usb::process_stick_config().roots,
                                           {std::move(crate_ids), std::move(set_ids),
                                            std::move(tags), library, std::move(stick), replace});
            if (!started) return std::unexpected(started.error());
            return Json(nullptr);
        },
        arg<std::vector<std::int64_t>>("crateIds"), arg<std::vector<std::int64_t>>("setIds"),
        arg<std::vector<std::string>>("tags"), arg<bool>("library"), arg<std::string>("stick"),
        arg<bool>("replace")));
}

}  // namespace lumbra_app_lib
