#pragma once

// Checks a download against a minisign signature with a minisign public key. The signature
// crypto is libsodium's (Ed25519, and BLAKE2b-512 for the prehashed "ED" form); only the
// text formats are read here. The trusted comment's global signature is checked too.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnix::update {

// What the signer vouched for beside the data: the signature's trusted comment.
struct Verified {
  std::string trusted_comment;
};

// `public_key` is the base64 text of a minisign public-key file, `signature` the base64 text
// of a minisign signature file. Fails with one of the texts of the updater's failure table.
Result<Verified, std::string> verify_minisign(std::string_view public_key,
                                              std::string_view signature,
                                              std::span<const std::uint8_t> data);

}  // namespace tarnix::update
