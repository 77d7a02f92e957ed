/*
 * Maps a request's path to a compiled-in resource and a file name to its MIME type. Both work on
 * the text alone, without checking that the resource exists, and both answer none for what they
 * refuse.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

namespace lumbra_app_lib::shell {

namespace {

// Where the build puts the page's files inside the resource bundle.
constexpr std::string_view page_prefix = "/local/lumbra/app/page";

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> mime_types{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"woff2", "font/woff2"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"txt", "text/plain"},
}};

// Folds only `a`, so `b` must already be lower case, as the table's extensions are: "PNG" matches
// "png", but not the other way round.
bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> mime_type_for(std::string_view file_name) {
    const auto slash = file_name.rfind('/');
    // Without this, the dot of "dir/.js" would not be at position 0 and the name would pass as a
    // script.
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto extension = file_name.substr(dot + 1);
    for (const auto& [ext, type] : mime_types)
        if (equal_folded(extension, ext)) return type;
    return std::nullopt;
}

std::optional<std::string> resource_path_for(std::string_view uri_path) {
    if (uri_path.empty() || uri_path == "/") return std::string(page_prefix) + "/index.html";
    if (uri_path.front() != '/') return std::nullopt;
    std::string_view rest = uri_path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        // The empty test refuses a trailing slash as well as a doubled one: "/a/" leaves "" as its
        // last segment.
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos)
            return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::string(page_prefix) + std::string(uri_path);
}

}  // namespace lumbra_app_lib::shell
