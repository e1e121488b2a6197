#pragma once

// What the updater tests make releases from: gzip tar archives with any entries (hostile
// ones too), minisign key pairs and signatures made by the minisign tool, and snapshots of a
// folder to compare byte for byte.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tarnix::update::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Entry {
  enum class Kind { File, Folder, Link, HardLink, Device };
  Kind kind = Kind::File;
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

Entry file(std::string path, std::string content, unsigned mode = 0644);
Entry folder(std::string path);
Entry link(std::string path, std::string target);
// A program that prints `version`, as the restarted program would report it.
Entry program(const std::string& version, std::string path = "tarnix");

Bytes targz(const std::vector<Entry>& entries);

// Bytes that do not compress, so that an archive of them arrives in many pieces.
std::string noise(std::size_t size);

// A fresh folder that is removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

struct KeyPair {
  fs::path secret_key;
  std::string public_key;  // base64 of the public-key file, as the configuration holds it
};

// Made by `minisign -G` without a password, inside `dir`.
KeyPair make_key_pair(const fs::path& dir, const std::string& name);

// The trusted comment of a release of `version` for this platform, as tools/make-release.sh
// writes it.
std::string comment_for(const std::string& version);

// Base64 of the minisign signature file of `data`; prehashed unless `legacy`. By default it
// vouches for version 0.3.0 on this platform.
std::string sign(const KeyPair& key, const Bytes& data, bool legacy = false,
                 const std::string& trusted_comment = comment_for("0.3.0"));

std::string base64(const std::string& text);
std::string unbase64(const std::string& text);

// Every path below `root` with its kind, mode and bytes (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& root);

// Runs `command` with sh and answers what it printed; -1 in `status` when it could not run.
std::string run_and_read(const std::string& command, int* status = nullptr);

// An update host on 127.0.0.1: answers GET requests for the paths it was given and records
// the Accept header of each request.
class ReleaseServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    bool chunked = false;  // sent without a content length
    // A host that stalls: after the first `drip_after` bytes of the body, one byte every
    // `drip_every` (zero: all at once).
    std::chrono::milliseconds drip_every{0};
    std::size_t drip_after = 0;
  };
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(const std::string& path) const;
  void serve(const std::string& path, Answer answer);
  // Accept header of every request, in order, as "path accept".
  std::vector<std::string> seen() const;

 private:
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> seen_;
};

}  // namespace tarnix::update::testing
