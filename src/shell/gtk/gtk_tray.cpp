// The tray icon as an Ayatana AppIndicator (a StatusNotifierItem, or an XEmbed icon where
// no StatusNotifier host runs). The indicator takes icons by name from a folder, so every
// distinct image is written once into a private runtime folder and then switched by name.
// The images known ahead are all written before the icon is made: GTK's icon theme reads a
// folder again only every few seconds, and shows a placeholder for a name it has not seen.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/session_bus.h"
#include "shell/gtk/tray_icon_files.h"

namespace tarnix::shell::gtk {

namespace fs = std::filesystem;

class Indicator {
 public:
  BackendHost* host = nullptr;
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference: the indicator drops its own when it goes
  // The items of the menu, put into the GTK menu only once the icon is drawn without a
  // StatusNotifier host: a host shows the exported tree, and a long GTK menu takes GTK time
  // that grows with the square of its length to fill and to destroy.
  std::vector<MenuItem> items;
  GDBusConnection* bus = nullptr;  // held for the indicator, see session_bus_ready()
  bool without_host = false;
  bool gtk_menu_filled = false;
  std::optional<TrayIconFiles> icons;
  std::function<void(bool)> on_connection;
};

namespace {

std::string accelerator_text(const std::string& accelerator) {
  std::string out, key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    std::string part = accelerator.substr(start, end - start);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      out += "<Control>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    } else {
      key = part;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
  return out + key;
}

// The indicator may have released its reference already, when it was replaced or went first.
void release_menu(GtkWidget* menu) {
  if (!menu) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

void on_activate(GtkMenuItem* item, Indicator* indicator) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnix-id"));
  if (id) indicator->host->menu_clicked(indicator->id, id);
}

void on_connection_changed(AppIndicator*, gboolean connected, Indicator* indicator) {
  if (!connected) indicator_has_no_host(*indicator);
  if (indicator->on_connection) indicator->on_connection(connected);
}

// Appends the GTK side of one item to `shell`.
void add_gtk_item(Indicator& indicator, GtkMenuShell* shell, GtkAccelGroup* accels,
                  const MenuItem& item) {
  GtkWidget* entry;
  if (item.kind == MenuItem::Kind::Separator) {
    entry = gtk_separator_menu_item_new();
  } else {
    entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "tarnix-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), &indicator);
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accelerator_text(item.accelerator).c_str(), &key, &mods);
      if (key) gtk_widget_add_accelerator(entry, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
    }
  }
  gtk_menu_shell_append(shell, entry);
}

void fill_gtk_menu(Indicator& indicator) {
  if (indicator.gtk_menu_filled || !indicator.menu) return;
  indicator.gtk_menu_filled = true;
  auto* accels =
      static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(indicator.menu), "tarnix-accels"));
  for (const MenuItem& item : indicator.items) {
    add_gtk_item(indicator, GTK_MENU_SHELL(indicator.menu), accels, item);
  }
  gtk_widget_show_all(indicator.menu);
}

void on_exported_activate(DbusmenuMenuitem* item, guint, Indicator* indicator) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnix-id"));
  if (id) indicator->host->menu_clicked(indicator->id, id);
}

// The shortcut as the D-Bus menu gives one: the modifiers' names, then the key's.
GVariant* exported_shortcut(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator_text(accelerator).c_str(), &key, &mods);
  if (!key) return nullptr;
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (mods & GDK_CONTROL_MASK) g_variant_builder_add(&keys, "s", "Control");
  if (mods & GDK_MOD1_MASK) g_variant_builder_add(&keys, "s", "Alt");
  if (mods & GDK_SHIFT_MASK) g_variant_builder_add(&keys, "s", "Shift");
  if (mods & GDK_SUPER_MASK) g_variant_builder_add(&keys, "s", "Super");
  g_variant_builder_add(&keys, "s", gdk_keyval_name(key));
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
  return g_variant_builder_end(&shortcut);
}

// The exported side of one item. A label's underscores are its own text, not mnemonics.
DbusmenuMenuitem* exported_item(Indicator& indicator, const MenuItem& item) {
  DbusmenuMenuitem* exported = dbusmenu_menuitem_new();
  if (item.kind == MenuItem::Kind::Separator) {
    dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TYPE,
                                   DBUSMENU_CLIENT_TYPES_SEPARATOR);
    return exported;
  }
  std::string label;
  for (char c : item.text) {
    label += c;
    if (c == '_') label += '_';
  }
  dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
  dbusmenu_menuitem_property_set_bool(exported, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
  if (GVariant* shortcut = exported_shortcut(item.accelerator)) {
    dbusmenu_menuitem_property_set_variant(exported, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
  }
  g_object_set_data_full(G_OBJECT(exported), "tarnix-id", g_strdup(item.id.c_str()), g_free);
  g_signal_connect(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                   G_CALLBACK(on_exported_activate), &indicator);
  return exported;
}

// The program's shared session bus connection, made ready within the bound before the
// indicator is made; none when there is no answering bus. The indicator asks for that
// connection and for the watcher's name at once, and loses its icon for good when the name's
// answer comes first: with the connection ready its own answer always comes first.
GDBusConnection* session_bus_ready() {
  struct Wait {
    bool done = false;
    GDBusConnection* bus = nullptr;
  };
  auto* wait = new Wait;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->bus = g_bus_get_finish(result, nullptr);
        w->done = true;
      },
      wait);
  run_within_bound(context, [wait] { return wait->done; });
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!wait->done) return nullptr;  // its answer, should it come, is never read: `wait` stays
  GDBusConnection* bus = wait->bus;
  delete wait;
  return bus;
}

struct WatcherQuestion {
  WatcherQuestion(GCancellable* c, std::function<void(bool)> a)
      : cancel(G_CANCELLABLE(g_object_ref(c))), answer(std::move(a)) {}
  ~WatcherQuestion() { g_object_unref(cancel); }
  WatcherQuestion(const WatcherQuestion&) = delete;
  WatcherQuestion& operator=(const WatcherQuestion&) = delete;
  GCancellable* cancel;
  std::function<void(bool)> answer;
};

}  // namespace

IndicatorPtr make_indicator(BackendHost& host, const TraySettings& settings, Outcome& outcome,
                            std::function<void(bool)> on_connection) {
  IndicatorPtr indicator(new Indicator);
  indicator->host = &host;
  indicator->on_connection = std::move(on_connection);
  indicator->id = settings.id;
  const fs::path icon_dir = fs::path(g_get_user_runtime_dir()) /
                            ("tarnix-" + std::to_string(getpid())) / ("tray-" + settings.id);
  indicator->icons.emplace(icon_dir);
  std::error_code error;
  fs::create_directories(icon_dir, error);
  fs::permissions(icon_dir.parent_path(), fs::perms::owner_all, error);
  if (error) {
    outcome = unexpected("cannot create " + icon_dir.string() + ": " + error.message());
    return nullptr;
  }
  std::vector<const Image*> images{&settings.icon};
  for (const Image& later : settings.later_icons) images.push_back(&later);
  for (const Image* image : images) {
    if (!indicator->icons->write(*image, settings.icon_as_template)) {
      outcome = unexpected("cannot write the tray images into " + icon_dir.string());
      return nullptr;
    }
  }
  std::string app_id = host.context().config.identifier + "." + settings.id;
  // Without a StatusNotifier host the indicator library falls back to a status icon and looks
  // for this folder on the icon theme's search path with a loop that stops only on a match: it
  // reads past the end of the path list when the folder is not there yet.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
  indicator->bus = session_bus_ready();
  indicator->indicator = app_indicator_new_with_path(
      app_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!indicator->indicator) {
    outcome = unexpected(std::string("cannot create the tray icon"));
    return nullptr;
  }
  g_signal_connect(indicator->indicator, "connection-changed", G_CALLBACK(on_connection_changed),
                   indicator.get());
  if (!indicator_set_menu(*indicator, settings.menu) ||
      !indicator_set_icon(*indicator, settings.icon, settings.icon_as_template)) {
    outcome = unexpected(std::string("cannot set up the tray icon"));
    return nullptr;
  }
  indicator_set_tooltip(*indicator, settings.tooltip);
  app_indicator_set_status(indicator->indicator, APP_INDICATOR_STATUS_ACTIVE);
  outcome = Done{};
  return indicator;
}

void ask_whether_a_tray_watcher_runs(GCancellable* cancel, std::function<void(bool)> answer) {
  // Neither step waits: a bus that never answers leaves the question open, and the caller's
  // bound ends the wait.
  g_bus_get(
      G_BUS_TYPE_SESSION, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<WatcherQuestion> question(static_cast<WatcherQuestion*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
          if (!cancelled) question->answer(false);  // no bus is no watcher
          return;
        }
        GCancellable* cancel = question->cancel;
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<WatcherQuestion> question(static_cast<WatcherQuestion*>(data));
              GError* error = nullptr;
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
              if (error) {
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                if (!cancelled) question->answer(false);
                return;
              }
              gboolean runs = FALSE;
              g_variant_get(reply, "(b)", &runs);
              g_variant_unref(reply);
              question->answer(runs);
            },
            question.release());
        g_object_unref(bus);
      },
      new WatcherQuestion(cancel, std::move(answer)));
}

bool indicator_set_icon(Indicator& indicator, const Image& icon, bool as_template) {
  std::optional<std::string> name = indicator.icons->write(icon, as_template);
  if (!name) return false;
  app_indicator_set_icon_full(indicator.indicator, name->c_str(), "Tarnix");
  return true;
}

bool indicator_set_menu(Indicator& indicator, const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  // The D-Bus menu exports an item's shortcut only from an accelerator in an accel group.
  // The items' labels point at the group without holding it, so the menu holds it until it
  // is finalized, after its items have been destroyed.
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(widget), accels);
  g_object_set_data_full(G_OBJECT(widget), "tarnix-accels", accels, g_object_unref);
  // The indicator turns a GTK menu into the tree it exports in time that grows with the
  // square of its length, and follows each item added later the same way. It gets the menu
  // empty and stops following it; the exported tree is built here item by item.
  app_indicator_set_menu(indicator.indicator, GTK_MENU(widget));
  g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_ID,
                                  g_signal_lookup("insert", GTK_TYPE_MENU_SHELL), 0, nullptr,
                                  nullptr, nullptr);
  // Added at the front, the items are never looked for along the list.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (auto it = menu.items.rbegin(); it != menu.items.rend(); ++it) {
    DbusmenuMenuitem* exported = exported_item(indicator, *it);
    dbusmenu_menuitem_child_prepend(root, exported);
    g_object_unref(exported);
  }
  DbusmenuServer* server = nullptr;
  g_object_get(indicator.indicator, "dbus-menu-server", &server, nullptr);
  if (server) {
    dbusmenu_server_set_root(server, root);
    g_object_unref(server);
  }
  g_object_unref(root);
  release_menu(indicator.menu);
  indicator.menu = widget;
  indicator.items = menu.items;
  indicator.gtk_menu_filled = false;
  if (indicator.without_host) fill_gtk_menu(indicator);
  return server != nullptr;
}

void indicator_has_no_host(Indicator& indicator) {
  indicator.without_host = true;
  fill_gtk_menu(indicator);
}

bool indicator_set_tooltip(Indicator& indicator, const std::string& tooltip) {
  app_indicator_set_title(indicator.indicator, tooltip.c_str());
  return true;
}

void destroy_indicator(Indicator* indicator) {
  if (!indicator) return;
  if (indicator->indicator) {
    g_signal_handlers_disconnect_by_data(indicator->indicator, indicator);
    app_indicator_set_status(indicator->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator->indicator);
  }
  release_menu(indicator->menu);
  if (indicator->bus) g_object_unref(indicator->bus);
  std::error_code error;
  if (indicator->icons) fs::remove_all(indicator->icons->folder().parent_path(), error);
  delete indicator;
}

}  // namespace tarnix::shell::gtk
