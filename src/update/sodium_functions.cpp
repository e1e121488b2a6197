/*
 * Loads libsodium on first use and binds the signature check's three functions into a static table
 * that outlives the lambda, so the pointer it returns stays valid.
 */
#include "update/sodium_functions.h"

#include "lazy_lib/library.h"

namespace tarnix::update {

const Result<const SodiumFunctions*, std::string>& sodium_functions() {
  return lazy_lib::opened_once([]() -> Result<const SodiumFunctions*, std::string> {
    static SodiumFunctions t;
    lazy_lib::Library lib(TARNIX_SODIUM_SONAME);
    decltype(&::sodium_init) sodium_init = nullptr;
    lib.bind(sodium_init, "sodium_init");
    TARNIX_LAZY_BIND(lib, t, sodium_base642bin);
    TARNIX_LAZY_BIND(lib, t, crypto_generichash);
    TARNIX_LAZY_BIND(lib, t, crypto_sign_verify_detached);
    if (!lib.ok()) return unexpected(lib.error());
    // Runs only after every binding has succeeded; a negative return means libsodium failed to
    // start.
    if (sodium_init() < 0) return unexpected(std::string("libsodium could not be initialised"));
    return &t;
  });
}

}  // namespace tarnix::update
