/*
 * Opens the libcurl shared library on first use, binds every function the client calls into one
 * static table, and runs the library's global initialiser before any other call into it.
 * curl_functions hands back that table or the reason it could not be made, and the reason is also
 * printed to stderr. curl is for callers that already know the library is open: it stops the
 * program rather than return a table that was never filled.
 */
#include "http/curl_functions.h"

#include <cstdio>

#include "base/check.h"
#include "lazy_lib/library.h"

namespace tarnix::http {

const Result<const CurlFunctions*, std::string>& curl_functions() {
  return lazy_lib::opened_once([]() -> Result<const CurlFunctions*, std::string> {
    // Static, so the pointer returned below outlives the lambda; each bind that follows fills one
    // entry.
    static CurlFunctions t;
    lazy_lib::Library lib(TARNIX_CURL_SONAME);
    TARNIX_LAZY_BIND(lib, t, curl_global_init);
    TARNIX_LAZY_BIND(lib, t, curl_free);
    TARNIX_LAZY_BIND(lib, t, curl_url);
    TARNIX_LAZY_BIND(lib, t, curl_url_cleanup);
    TARNIX_LAZY_BIND(lib, t, curl_url_get);
    TARNIX_LAZY_BIND(lib, t, curl_url_set);
    TARNIX_LAZY_BIND(lib, t, curl_slist_append);
    TARNIX_LAZY_BIND(lib, t, curl_slist_free_all);
    TARNIX_LAZY_BIND(lib, t, curl_easy_init);
    TARNIX_LAZY_BIND(lib, t, curl_easy_cleanup);
    TARNIX_LAZY_BIND(lib, t, curl_easy_reset);
    TARNIX_LAZY_BIND(lib, t, curl_easy_setopt);
    TARNIX_LAZY_BIND(lib, t, curl_easy_getinfo);
    TARNIX_LAZY_BIND(lib, t, curl_easy_unescape);
    TARNIX_LAZY_BIND(lib, t, curl_mime_init);
    TARNIX_LAZY_BIND(lib, t, curl_mime_free);
    TARNIX_LAZY_BIND(lib, t, curl_mime_addpart);
    TARNIX_LAZY_BIND(lib, t, curl_mime_name);
    TARNIX_LAZY_BIND(lib, t, curl_mime_data);
    TARNIX_LAZY_BIND(lib, t, curl_mime_filename);
    TARNIX_LAZY_BIND(lib, t, curl_mime_type);
    TARNIX_LAZY_BIND(lib, t, curl_multi_init);
    TARNIX_LAZY_BIND(lib, t, curl_multi_cleanup);
    TARNIX_LAZY_BIND(lib, t, curl_multi_setopt);
    TARNIX_LAZY_BIND(lib, t, curl_multi_add_handle);
    TARNIX_LAZY_BIND(lib, t, curl_multi_remove_handle);
    TARNIX_LAZY_BIND(lib, t, curl_multi_socket_action);
    TARNIX_LAZY_BIND(lib, t, curl_multi_info_read);
    TARNIX_LAZY_BIND(lib, t, curl_multi_timeout);
    TARNIX_LAZY_BIND(lib, t, curl_share_init);
    TARNIX_LAZY_BIND(lib, t, curl_share_cleanup);
    TARNIX_LAZY_BIND(lib, t, curl_share_setopt);
    // An error from opening or binding wins, and the global initialiser is then never called.
    std::string error = lib.ok() ? std::string() : lib.error();
    // Once, before any other call and with no other call under way: this initialiser runs
    // once for the whole process.
    if (error.empty() && t.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      error = "libcurl could not be set up";
    // Either failure ends here: the message goes to stderr and the same text becomes the stored
    // error.
    if (!error.empty()) {
      std::fprintf(stderr, "tarnix: no request can be sent: %s\n", error.c_str());
      return unexpected(error);
    }
    return &t;
  });
}

const CurlFunctions& curl() {
  const auto& table = curl_functions();
  // Stops the program when the library could not be opened, instead of calling through an unfilled
  // table.
  TARNIX_CHECK(table.has_value());
  return **table;
}

}  // namespace tarnix::http
