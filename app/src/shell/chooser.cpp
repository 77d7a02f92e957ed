/*
 * Asks the user for one folder and hands its path to a callback. choose_folder() either answers at
 * once from a scripted text or shows a modal native dialog and returns before the user has chosen;
 * a heap-allocated Pending then carries the callback until on_response() gets the result and frees
 * both it and the dialog.
 */
#include "shell/chooser.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace lumbra_app_lib::shell {

namespace {

struct Pending {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = chosen;
            g_free(chosen);
        }
    }
    // The callback is moved out first, because it runs last, when pending and the dialog reference
    // are already given up.
    auto done = std::move(pending->done);
    g_object_unref(pending->dialog);
    delete pending;
    done(std::move(path));
}

}  // namespace

void choose_folder(GtkWindow* parent, const std::string& title,
                   const std::optional<std::string>& scripted,
                   std::function<void(std::optional<std::string>)> done) {
    if (scripted) {
        done(scripted->empty() ? std::nullopt : scripted);
        return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new Pending{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace lumbra_app_lib::shell
