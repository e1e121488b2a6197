#pragma once

// The page assets compiled into the program and the answer to a web view's request for one
// of them. The table is generated at build time from the built pages: Brotli-compressed
// bytes in a fixed open-addressing hash table, the SHA-256 hashes of the scripts, and the
// hashes of each page's inline scripts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::shell {

struct AssetEntry {
  std::string_view key;  // "/settings.html", "/assets/ipc-XXXXXXXX.js"
  std::span<const std::uint8_t> compressed;
};

struct PageHashes {
  std::string_view page;  // "/overlay.html"
  std::span<const std::string_view> hashes;
};

// The generated table. slots holds an entry index + 1 per slot (0: empty); its size is a
// power of two and keys are placed by asset_key_hash with linear probing.
struct AssetTableData {
  std::span<const AssetEntry> entries;
  std::span<const std::uint16_t> slots;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'"
  std::span<const PageHashes> page_hashes;
};

// A file carried inside the program as it is (images, already compressed).
struct EmbeddedFile {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// FNV-1a, shared with the tool that lays out the table.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : data_(&data) {}

  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of an asset; none when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  // The script hashes followed by the page's own hashes.
  std::vector<std::string_view> csp_hashes(std::string_view page) const;
  std::span<const AssetEntry> entries() const { return data_->entries; }
  std::span<const std::string_view> script_hashes() const { return data_->script_hashes; }

 private:
  const AssetTableData* data_;
};

// The Brotli decoder; none for bytes that do not decode.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;
  std::string body;
};

// Answers the request of a page of our own origin for `path` (the URI's path, still
// percent-encoded). Every answer is built anew; HTML pages get the policy with fresh nonces.
AssetResponse serve_asset(const AssetTable& assets, std::string_view configured_csp,
                          std::string_view path);

// The placeholders pages put where the shell writes a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARNIX_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TARNIX_SCRIPT_NONCE__";

}  // namespace tarnix::shell
