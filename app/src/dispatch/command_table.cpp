/*
 * Holds the commands by name and builds the full table from the groups that register them.
 */
#include "lumbra_app_lib/command_table.hpp"

#include <algorithm>

namespace lumbra_app_lib {

// A row added under a name already present replaces the earlier one. The name is copied first
// because the row is moved in as a whole.
void CommandTable::add(Row row) {
    auto name = row.name;
    rows_.insert_or_assign(std::move(name), std::move(row));
}

// The pointer leads into the table, which must outlive its use.
const Row* CommandTable::find(std::string_view name) const {
    const auto found = rows_.find(std::string(name));
    return found == rows_.end() ? nullptr : &found->second;
}

std::vector<const Row*> CommandTable::rows() const {
    std::vector<const Row*> out;
    out.reserve(rows_.size());
    for (const auto& [name, row] : rows_) out.push_back(&row);
    // Sorted by name, so the order does not depend on the container.
    std::sort(out.begin(), out.end(), [](const Row* a, const Row* b) { return a->name < b->name; });
    return out;
}

CommandTable command_table() {
    CommandTable table;
    register_library_commands(table);
    register_catalogue_commands(table);
    register_waveform_commands(table);
    register_reveal_command(table);
    register_root_commands(table);
    register_status_commands(table);
    register_player_commands(table);
    register_export_commands(table);
    register_record_commands(table);
    register_recording_commands(table);
    register_agent_commands(table);
    return table;
}

}  // namespace lumbra_app_lib
