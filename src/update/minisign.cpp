/*
 * Verifies minisign signatures. Both inputs are base64 of whole minisign files; each is decoded to
 * text and split into lines, and its base64 lines are decoded again into fixed-size binary fields.
 * read_public_key and read_signature fill PublicKey and Signature. verify_minisign then matches
 * the key ids, checks the Ed25519 signature over the data or its BLAKE2b digest, and checks the
 * global signature over the signature and the trusted comment. All decoding and crypto go through
 * the lazily bound libsodium table, so the library must load before anything is parsed.
 */
#include "update/minisign.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "update/sodium_functions.h"

namespace tarnix::update {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr const char* kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kVerificationFailed = "The signature verification failed";

// Far above the few hundred bytes of a real key or signature file.
constexpr std::size_t kMaxFileText = 16 * 1024;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

using Bytes = std::vector<std::uint8_t>;
using Failure = Result<Verified, std::string>;

std::optional<Bytes> base64(const SodiumFunctions& na, std::string_view text) {
  if (text.size() > kMaxFileText * 2) return std::nullopt;
  // Four base64 characters make at most three bytes, and three more cover a final partial group: 8
  // characters get a 9-byte buffer.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With no characters to ignore, whitespace is refused. `end` must reach the text's end, so
  // trailing bytes fail instead of being skipped. The ORIGINAL variant is the standard padded
  // alphabet.
  if (na.sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                           sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a file, each without its line end; a last line may lack one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Strips CRLF line ends. "a\n\nb\n" gives "a", "", "b": a final line end adds no empty line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

Result<PublicKey, std::string> read_public_key(const SodiumFunctions& na,
                                               std::string_view encoded) {
  auto file = base64(na, encoded);
  if (!file) return unexpected(std::string(kInvalidEncoding));
  auto lines = lines_of(as_text(*file));
  // A key file is exactly an untrusted comment line and one base64 line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return unexpected(std::string(kInvalidEncoding));
  auto bin = base64(na, lines[1]);
  // 2 algorithm bytes + an 8-byte key id + a 32-byte Ed25519 key = 42 bytes.
  if (!bin || bin->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES)
    return unexpected(std::string(kInvalidEncoding));
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return unexpected(std::string(kUnexpectedAlgorithm));
  PublicKey key;
  std::memcpy(key.key_id.data(), bin->data() + 2, 8);
  std::memcpy(key.key.data(), bin->data() + 10, key.key.size());
  return key;
}

Result<Signature, std::string> read_signature(const SodiumFunctions& na, std::string_view encoded) {
  auto file = base64(na, encoded);
  if (!file) return unexpected(std::string(kInvalidEncoding));
  auto lines = lines_of(as_text(*file));
  // The lines run: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return unexpected(std::string(kInvalidEncoding));
  auto bin = base64(na, lines[1]);
  auto global = base64(na, lines[3]);
  // 2 + 8 + 64 = 74 bytes for the signature line, and exactly 64 for the global signature.
  if (!bin || bin->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return unexpected(std::string(kInvalidEncoding));
  Signature s;
  // "Ed" signs the raw data; "ED" signs its BLAKE2b-512 digest.
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    s.prehashed = false;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    s.prehashed = true;
  } else {
    return unexpected(std::string(kUnsupportedAlgorithm));
  }
  std::memcpy(s.key_id.data(), bin->data() + 2, 8);
  std::memcpy(s.signature.data(), bin->data() + 10, s.signature.size());
  // Everything after the "trusted comment: " prefix is kept as is, including any further spaces.
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), s.global_signature.size());
  return s;
}

}  // namespace

Result<Verified, std::string> verify_minisign(std::string_view public_key,
                                              std::string_view signature,
                                              std::span<const std::uint8_t> data) {
  // Without the library nothing can be shown to be signed.
  const auto& sodium = sodium_functions();
  if (!sodium) return unexpected(std::string(kVerificationFailed));
  const SodiumFunctions& na = **sodium;
  auto key = read_public_key(na, public_key);
  if (!key) return unexpected(key.error());
  auto sig = read_signature(na, signature);
  if (!sig) return unexpected(sig.error());
  // Compared before any crypto, so a file signed with another key gets its own message.
  if (sig->key_id != key->key_id) return unexpected(std::string(kOtherKey));

  // BYTES_MAX is 64, which gives the unkeyed 512-bit digest the "ED" form signs.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
  std::span<const std::uint8_t> message = data;
  if (sig->prehashed) {
    if (na.crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) !=
        0)
      return unexpected(std::string(kVerificationFailed));
    message = digest;
  }
  if (na.crypto_sign_verify_detached(sig->signature.data(), message.data(), message.size(),
                                     key->key.data()) != 0)
    return unexpected(std::string(kVerificationFailed));

  // The trusted comment is signed together with the signature it follows.
  Bytes global(sig->signature.begin(), sig->signature.end());
  // Signature bytes first, then comment bytes, with nothing in between.
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (na.crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                     key->key.data()) != 0)
    return unexpected(std::string(kVerificationFailed));
  // The comment is returned, not judged: comparing it with an expected text is left to the caller.
  return Verified{std::move(sig->trusted_comment)};
}

}  // namespace tarnix::update
