/*
 * Keeps the command rows by name: adding a name again replaces its row, and looking up an unknown
 * one gives null.
 */
#include "lumbra_app_lib/command_table.hpp"

namespace lumbra_app_lib {

void CommandTable::add(Row row) {
    auto name = row.name;
    rows_.insert_or_assign(std::move(name), std::move(row));
}

const Row* CommandTable::find(std::string_view name) const {
    const auto found = rows_.find(std::string(name));
    return found == rows_.end() ? nullptr : &found->second;
}

CommandTable command_table() {
    CommandTable table;
    register_library_commands(table);
    return table;
}

}  // namespace lumbra_app_lib
