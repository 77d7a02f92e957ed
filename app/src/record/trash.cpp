/*
 * Moves a file to the desktop's trash through GIO and turns a failure into the program's own
 * error.
 */
#include <gio/gio.h>

#include "lumbra_app_lib/record.hpp"

namespace lumbra_app_lib::record {

lumbra_common::Result<void> trash_file(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    // Copied before g_error_free, which frees the message too.
    std::string message = error && error->message ? error->message : "could not move to the trash";
    if (error) g_error_free(error);
    return lumbra_common::fail(std::move(message));
}

}  // namespace lumbra_app_lib::record
