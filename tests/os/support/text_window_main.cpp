// A small X client for desktop tests: one window with a multi-line text field that copies and
// pastes with Control-C and Control-V like any GTK application. It takes the keyboard focus
// when shown and is driven over standard input, one command a line, each answered with a line:
//   set HEX        replace the text (hex of its UTF-8), cursor at the end  -> ok
//   select A B     select characters A to B                                 -> ok
//   get            the text                                                 -> text HEX
//   take-pastes N  take N more Control-V, then ignore the key, as a hung window -> ok
// It also reports "ready" once it has the focus, and "key NAME STATE" for every key press.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hex.h"

namespace {

using tarnix::testing::hex_decode;
using tarnix::testing::hex_encode;

GtkTextBuffer* buffer = nullptr;
bool announced = false;
int pastes_left = -1;  // how many more Control-V the field takes; -1: every one

void reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void run_command(const std::string& line) {
  if (line.rfind("set ", 0) == 0) {
    const std::string text = hex_decode(line.substr(4));
    gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<int>(text.size()));
    reply("ok");
  } else if (line.rfind("select ", 0) == 0) {
    int from = 0, to = 0;
    std::sscanf(line.c_str() + 7, "%d %d", &from, &to);
    GtkTextIter begin, end;
    gtk_text_buffer_get_iter_at_offset(buffer, &begin, from);
    gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
    gtk_text_buffer_select_range(buffer, &end, &begin);
    reply("ok");
  } else if (line.rfind("take-pastes ", 0) == 0) {
    pastes_left = std::atoi(line.c_str() + 12);
    reply("ok");
  } else if (line == "get") {
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &begin, &end, TRUE);
    reply("text " + hex_encode(text));
    g_free(text);
  } else {
    reply("error unknown command");
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && command.back() == '\n') command.pop_back();
  run_command(command);
  return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const unsigned state = event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK |
                                         GDK_SUPER_MASK | GDK_MOD4_MASK);
  const gchar* name = gdk_keyval_name(event->keyval);
  reply(std::string("key ") + (name ? name : "?") + " " + std::to_string(state));
  const bool paste = state == GDK_CONTROL_MASK && event->keyval == GDK_KEY_v;
  if (!paste || pastes_left < 0) return FALSE;
  if (pastes_left == 0) return TRUE;  // swallowed: the field never asks for the clipboard
  --pastes_left;
  return FALSE;
}

// Without a window manager nobody gives the window the focus, so it takes it itself.
gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), RevertToParent,
                 CurrentTime);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer) {
  if (!announced) reply("ready");
  announced = true;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = gtk_text_view_new();
  buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
