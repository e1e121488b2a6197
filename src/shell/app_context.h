#pragma once

// What an application tells the shell about itself, compiled in and handed over when the
// application is built: configuration, page assets, default window icon, package
// information and the capability list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/capabilities.h"

namespace tarnix::shell {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom

  friend bool operator==(const Image&, const Image&) = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  std::string dev_url;        // served by development builds only
  std::string frontend_dist;  // the page build folder, relative to the configuration
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // per-plug-in configuration objects by name
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  Image default_window_icon;
  PackageInfo package;
  CapabilityList capabilities;
};

}  // namespace tarnix::shell
