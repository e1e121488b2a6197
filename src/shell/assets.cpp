/*
 * Serves the page assets embedded in the program. A lookup probes the generated hash table, and
 * the entry's Brotli bytes are decoded into a new string. serve_asset maps a request path to a
 * table key and decodes the body. For HTML pages it also parses the configured
 * Content-Security-Policy into directives, extends script-src (and style-src when needed) with
 * nonces written into the page and the build-time script hashes, and formats the policy back.
 * Nothing is cached, so each response carries its own nonces.
 */
#include "shell/assets.h"

#include <stdlib.h>

#include <brotli/decode.h>

namespace tarnix::shell {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';', then on spaces and tabs: the first word of each part is the directive name, the
// rest its sources. Parts with no word are dropped and repeated names are not merged, so
// "script-src 'self';; img-src data:" gives two directives.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    Directive d;
    while (!part.empty()) {
      std::size_t start = part.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      std::size_t stop = part.find_first_of(" \t");
      std::string word(part.substr(0, stop));
      part = stop == std::string_view::npos ? std::string_view{} : part.substr(stop);
      if (d.name.empty()) {
        d.name = std::move(word);
      } else {
        d.sources.push_back(std::move(word));
      }
    }
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

// Joins directives with "; " and sources with one space, so a parse and format keeps the words but
// not the configured spacing.
std::string format_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

// Answers the first directive with this name, appending an empty one at the end when there is
// none.
Directive& directive(std::vector<Directive>& policy, std::string_view name) {
  for (Directive& d : policy) {
    if (d.name == name) return d;
  }
  policy.push_back({std::string(name), {}});
  return policy.back();
}

// A list that already holds 'self' anywhere is left as it is; otherwise 'self' goes in front.
void ensure_self_first(Directive& d) {
  for (const std::string& s : d.sources) {
    if (s == "'self'") return;
  }
  d.sources.insert(d.sources.begin(), "'self'");
}

// Replaces every placeholder with a fresh 64-bit random number; returns the numbers.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    std::uint64_t n = 0;
    // Written in decimal, so each nonce is at most 20 digits.
    arc4random_buf(&n, sizeof n);
    std::string text = std::to_string(n);
    page.replace(at, placeholder.size(), text);
    // The search resumes after the inserted number, so its digits are never scanned again.
    at += text.size();
    nonces.push_back(std::move(text));
  }
  return nonces;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each %XY with two hex digits becomes one byte; a '%' without two valid digits after it stays
// literal, so "a%2Fb" gives "a/b" and "50%" stays "50%".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only .html, .js and .css get a text type; every other key, images included, is
// application/octet-stream.
std::string content_type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto& slots = data_->slots;
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  // Starts at the FNV-1a hash masked to the power-of-two slot count and steps one slot at a time,
  // wrapping; the loop ends only at an empty slot or the key.
  for (std::size_t i = asset_key_hash(key) & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0) return nullptr;
    // Slots hold index + 1, so a slot value of 1 means entries[0].
    const AssetEntry& entry = data_->entries[slots[i] - 1];
    if (entry.key == key) return &entry;
  }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page) const {
  // The global script hashes come first, then those of each page record whose path equals page.
  std::vector<std::string_view> out(data_->script_hashes.begin(), data_->script_hashes.end());
  for (const PageHashes& p : data_->page_hashes) {
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

// Streams without an output buffer: each call with avail_out 0 leaves output in the decoder, which
// BrotliDecoderTakeOutput hands over, and the loop repeats while the decoder wants more output
// room.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = 0;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends the loop with NEEDS_MORE_INPUT and corrupt input with ERROR; both answer
  // none and the partial output is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetResponse serve_asset(const AssetTable& assets, std::string_view configured_csp,
                          std::string_view path) {
  std::string_view trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string decoded = percent_decode(trimmed);
  // The leading slash is removed here and put back in each candidate; an empty path names
  // index.html.
  std::string name =
      decoded.empty() ? std::string("index.html") : decoded.substr(decoded.front() == '/' ? 1 : 0);

  // Tried in order: "/settings/" gives name "settings" and keys "/settings", "/settings.html",
  // "/settings/index.html", then "/index.html", so an unknown path falls back to the index page.
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                    "/index.html"};
  const AssetEntry* found = nullptr;
  for (const std::string& key : candidates) {
    if ((found = assets.find(key))) break;
  }
  std::optional<std::string> body;
  if (found) body = brotli_decompress(found->compressed);
  // A missing asset and a body that fails to decode both answer 500, with the name in plain text.
  if (!body) return {500, "text/plain", std::nullopt, "asset not found: " + name};

  AssetResponse response{200, content_type_of(found->key), std::nullopt, std::move(*body)};
  if (!ends_with(found->key, ".html")) return response;

  // For example, a configured "default-src 'self'" with one script placeholder ends as
  // "default-src 'self'; script-src 'self' 'nonce-N'" followed by the hashes, where N is the
  // generated number.
  std::vector<Directive> policy = parse_policy(configured_csp);
  Directive& scripts = directive(policy, "script-src");
  ensure_self_first(scripts);
  for (const std::string& n : fill_nonces(response.body, kScriptNoncePlaceholder)) {
    scripts.sources.push_back("'nonce-" + n + "'");
  }
  for (std::string_view hash : assets.csp_hashes(found->key)) {
    scripts.sources.emplace_back(hash);
  }
  // style-src is touched only when the page has style placeholders; otherwise the configured style
  // policy stays as it was.
  std::vector<std::string> style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder);
  if (!style_nonces.empty()) {
    Directive& styles = directive(policy, "style-src");
    ensure_self_first(styles);
    for (const std::string& n : style_nonces) styles.sources.push_back("'nonce-" + n + "'");
  }
  response.content_security_policy = format_policy(policy);
  return response;
}

}  // namespace tarnix::shell
