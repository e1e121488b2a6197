// The platform services of the GTK backend. Like GTK, they are called on the main thread.

#include <gtk/gtk.h>

#include "shell/desktop_links.h"
#include "shell/gtk/gtk_parts.h"

namespace tarnix::shell::gtk {
namespace {

// Starts the program for the link and does not wait for it.
class DefaultOpener : public UrlOpener {
 public:
  Outcome open_url(const std::string& url) override {
    // The probe only answers whether the program is found on the search path: the path GLib found
    // is freed at once, and only whether it was found is returned.
    auto command = desktop_open_command(url, [](const std::string& program) {
      gchar* path = g_find_program_in_path(program.c_str());
      g_free(path);
      return path != nullptr;
    });
    // No command means no program can open the link; an empty command counts as done and starts
    // nothing.
    if (!command) return unexpected("no program to open " + url);
    if (command->empty()) return Done{};
    std::vector<gchar*> argv;
    // argv points into the strings of `command`, which live until this method returns, past the
    // spawn; GLib needs the list ended by a null pointer.
    for (std::string& arg : *command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    // Returns once the child has started, without waiting for it; its output and errors are thrown
    // away.
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
      return Done{};
    }
    // GLib's own message is used when there is one; the generic text covers a failure that set no
    // error.
    std::string why = error ? error->message : "cannot open " + url;
    g_clear_error(&error);
    return unexpected(why);
  }
};

class MessageDialogs : public Dialogs {
 public:
  // Runs the dialog modally until OK is pressed or it is closed, then destroys it. The text goes
  // through "%s", so percent signs in it are shown as they are.
  void message(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
};

class SelectionClipboard : public Clipboard {
 public:
  // Waits in a nested main loop for the clipboard's owner to answer; no text on the clipboard
  // gives none. GLib's copy is freed once it is copied.
  std::optional<std::string> read_text() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
  }
  // The length is passed explicitly, and the write always reports success.
  Outcome write_text(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return Done{};
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_url_opener() { return std::make_unique<DefaultOpener>(); }
std::unique_ptr<Dialogs> make_dialogs() { return std::make_unique<MessageDialogs>(); }
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<SelectionClipboard>(); }

}  // namespace tarnix::shell::gtk
