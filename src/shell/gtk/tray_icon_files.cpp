#include "shell/gtk/tray_icon_files.h"

#include <fstream>
#include <map>

#include <gtk/gtk.h>

#include "shell/png.h"

namespace tarnix::shell::gtk {

namespace fs = std::filesystem;

namespace {

std::uint64_t image_hash(const Image& image, bool as_template) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(image.width >> shift));
  mix(as_template);
  for (std::uint8_t b : image.rgba) mix(b);
  return h;
}

// The foreground of the GTK theme, as a status icon without colours from its tray has it.
GdkRGBA theme_foreground() {
  GtkWidget* label = gtk_label_new(nullptr);
  g_object_ref_sink(label);
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &colour);
  g_object_unref(label);
  return colour;
}

// The glyph in the theme's foreground, for hosts that take the plain image only.
Image tinted(const Image& glyph) {
  const GdkRGBA fg = theme_foreground();
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(fg.red * 255 + 0.5),
                               static_cast<std::uint8_t>(fg.green * 255 + 0.5),
                               static_cast<std::uint8_t>(fg.blue * 255 + 0.5)};
  Image out = glyph;
  for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = rgb[c];
  }
  return out;
}

// Written whole or not at all: the icon theme may read the folder at any moment.
bool write_file(const fs::path& file, const std::string& bytes) {
  const fs::path partial = file.parent_path() / ("." + file.filename().string() + ".partial");
  {
    std::ofstream out(partial, std::ios::binary);
    if (!out || !(out << bytes) || !out.flush()) return false;
  }
  std::error_code error;
  fs::rename(partial, file, error);
  return !error;
}

}  // namespace

std::string symbolic_svg(const Image& glyph) {
  // Runs of pixels of one opacity, row by row, as subpaths of that opacity's path: squares of
  // one path are filled together, with no seam where they meet.
  std::map<std::uint8_t, std::string> paths;
  const std::uint32_t w = glyph.width, h = glyph.height;
  if (glyph.rgba.size() != std::size_t{w} * h * 4) return {};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w;) {
      const std::uint8_t a = glyph.rgba[(std::size_t{y} * w + x) * 4 + 3];
      std::uint32_t end = x + 1;
      while (end < w && glyph.rgba[(std::size_t{y} * w + end) * 4 + 3] == a) ++end;
      if (a) {
        paths[a] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" +
                    std::to_string(end - x) + "v1h-" + std::to_string(end - x) + "z";
      }
      x = end;
    }
  }
  const std::string size = std::to_string(w) + "\" height=\"" + std::to_string(h);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size +
                    "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) + "\">\n";
  for (const auto& [a, d] : paths) {
    char opacity[16];
    g_snprintf(opacity, sizeof opacity, "%.4f", a / 255.0);
    svg +=
        "<path fill=\"#868686\" fill-opacity=\"" + std::string(opacity) + "\" d=\"" + d + "\"/>\n";
  }
  return svg + "</svg>\n";
}

std::optional<std::string> TrayIconFiles::write(const Image& image, bool as_template) {
  char hashed[32];
  g_snprintf(hashed, sizeof hashed, "tarnix-%016llx",
             static_cast<unsigned long long>(image_hash(image, as_template)));
  const std::string name = hashed;
  const std::string shown = as_template ? name + "-symbolic" : name;
  if (written_.contains(name)) return shown;
  std::string png = encode_png(as_template ? tinted(image) : image);
  if (png.empty() || !write_file(folder_ / (name + ".png"), png)) return std::nullopt;
  if (as_template) {
    std::string svg = symbolic_svg(image);
    if (svg.empty() || !write_file(folder_ / (shown + ".svg"), svg)) return std::nullopt;
  }
  written_.insert(name);
  return shown;
}

}  // namespace tarnix::shell::gtk
