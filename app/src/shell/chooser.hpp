#pragma once
// The native folder chooser: one folder, titled by the page.
//
// Threading: main thread only; `done` is called on it, exactly once.

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace lumbra_app_lib::shell {

// Shows the chooser over `parent` and calls `done` with the chosen folder's path, or none when
// the user cancels. With `scripted` set (a test switch), answers it at once without a dialog: an
// empty text is a cancel.
void choose_folder(GtkWindow* parent, const std::string& title,
                   const std::optional<std::string>& scripted,
                   std::function<void(std::optional<std::string>)> done);

}  // namespace lumbra_app_lib::shell
