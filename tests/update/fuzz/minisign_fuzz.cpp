// A signature file as a hostile host may serve it, checked against a fixed key over a fixed
// download. The input is the file itself (the target encodes it as the manifest carries it)
// and, read as the encoded text too, exercises the decoding. A signature that verifies the
// download never verifies a download one byte longer, nor anything under another key.

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_support.h"
#include "update/minisign.h"

namespace {

using namespace tarnix;

constexpr std::string_view kDownload = "the release archive";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The public-key file of a key made from a fixed seed, as the configuration holds it.
std::string public_key(std::uint8_t seed_byte, std::string_view key_id) {
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
  seed.fill(seed_byte);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  if (sodium_init() < 0 || crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0) ::abort();
  std::string bin = "Ed" + std::string(key_id);
  bin.append(reinterpret_cast<const char*>(pk.data()), pk.size());
  return base64("untrusted comment: minisign public key\n" + base64(bin) + "\n");
}

bool verifies(const std::string& key, const std::string& signature, std::string_view download) {
  return static_cast<bool>(update::verify_minisign(
      key, signature,
      std::span(reinterpret_cast<const std::uint8_t*>(download.data()), download.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = public_key(42, "tarnixid");
  static const std::string other_key = public_key(43, "tarnixid");
  const std::string_view input = fuzzing::text_of(data, size);
  for (const std::string& signature : {base64(input), std::string(input)}) {
    if (!verifies(key, signature, kDownload)) continue;
    TARNIX_FUZZ_REQUIRE(!verifies(key, signature, std::string(kDownload) + "x"));
    TARNIX_FUZZ_REQUIRE(!verifies(other_key, signature, kDownload));
  }
  return 0;
}
