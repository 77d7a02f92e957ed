#pragma once
// Reading a work list: rows of (track id as an integer, path as text), in result order.

#include "lumbra_library/library.hpp"
#include "sqlite.hpp"

namespace lumbra_library {

// A row whose id is not an integer or whose path is not text ends the whole read.
inline Result<WorkList> read_work_list(sql::Query& q) {
    WorkList list;
    for (;;) {
        auto row = q.row<std::int64_t, std::string>();
        if (!row) return std::unexpected(row.error());
        if (!*row) return list;
        auto& [id, path] = **row;
        list.emplace_back(id, std::move(path));
    }
}

}  // namespace lumbra_library
