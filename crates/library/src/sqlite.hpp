#pragma once
// The SQLite layer is public so that other modules can read the catalogue file on their own
// connections; the catalogue's sources keep including it by this name.
#include "lumbra_library/sql.hpp"
