#pragma once

// The few libsodium functions the signature check uses, from the library opened the first
// time a signature is checked.

#include <sodium.h>

#include <string>

#include "base/result.h"

namespace tarnix::update {

struct SodiumFunctions {
  decltype(&::sodium_base642bin) sodium_base642bin;
  decltype(&::crypto_generichash) crypto_generichash;
  decltype(&::crypto_sign_verify_detached) crypto_sign_verify_detached;
};

// The table, the library initialised; or why it could not be opened or initialised.
const Result<const SodiumFunctions*, std::string>& sodium_functions();

}  // namespace tarnix::update
