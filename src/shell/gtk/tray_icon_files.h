#pragma once

// The files of the tray icon's images, in the folder the indicator takes icons from by name.
// A template image (a glyph drawn only by its alpha) gets a symbolic form beside its PNG: a
// host colours a symbolic icon for the panel it sits on, as GTK's tray icon colours it with
// the tray's own colours where only an X tray runs.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "shell/app_context.h"

namespace tarnix::shell::gtk {

// The glyph's alpha as a symbolic SVG: one path for each level of opacity, each pixel of it a
// unit square, so that the host's colour replaces the fill and the edges keep their shading.
// Its own fill is a mid grey that stays readable on light and dark panels alike, for hosts
// that draw it as it is.
std::string symbolic_svg(const Image& glyph);

class TrayIconFiles {
 public:
  explicit TrayIconFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  // Writes the image's files unless they are there already; answers the name to show it by
  // (the symbolic one for a template), or none when a file cannot be written.
  std::optional<std::string> write(const Image& image, bool as_template);

 private:
  std::filesystem::path folder_;
  std::set<std::string> written_;
};

}  // namespace tarnix::shell::gtk
