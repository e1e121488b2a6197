#pragma once

// The libcurl functions the HTTP client uses, from the library opened when the first request
// starts: the program does not load it, with TLS and what else it drags in, to start.

#include <curl/curl.h>

#include <string>

#include "base/result.h"

namespace tarnix::http {

struct CurlFunctions {
  decltype(&::curl_global_init) curl_global_init;
  decltype(&::curl_free) curl_free;
  decltype(&::curl_url) curl_url;
  decltype(&::curl_url_cleanup) curl_url_cleanup;
  decltype(&::curl_url_get) curl_url_get;
  decltype(&::curl_url_set) curl_url_set;
  decltype(&::curl_slist_append) curl_slist_append;
  decltype(&::curl_slist_free_all) curl_slist_free_all;
  decltype(&::curl_easy_init) curl_easy_init;
  decltype(&::curl_easy_cleanup) curl_easy_cleanup;
  decltype(&::curl_easy_reset) curl_easy_reset;
  decltype(&::curl_easy_setopt) curl_easy_setopt;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo;
  decltype(&::curl_easy_unescape) curl_easy_unescape;
  decltype(&::curl_mime_init) curl_mime_init;
  decltype(&::curl_mime_free) curl_mime_free;
  decltype(&::curl_mime_addpart) curl_mime_addpart;
  decltype(&::curl_mime_name) curl_mime_name;
  decltype(&::curl_mime_data) curl_mime_data;
  decltype(&::curl_mime_filename) curl_mime_filename;
  decltype(&::curl_mime_type) curl_mime_type;
  decltype(&::curl_multi_init) curl_multi_init;
  decltype(&::curl_multi_cleanup) curl_multi_cleanup;
  decltype(&::curl_multi_setopt) curl_multi_setopt;
  decltype(&::curl_multi_add_handle) curl_multi_add_handle;
  decltype(&::curl_multi_remove_handle) curl_multi_remove_handle;
  decltype(&::curl_multi_socket_action) curl_multi_socket_action;
  decltype(&::curl_multi_info_read) curl_multi_info_read;
  decltype(&::curl_multi_timeout) curl_multi_timeout;
  decltype(&::curl_share_init) curl_share_init;
  decltype(&::curl_share_cleanup) curl_share_cleanup;
  decltype(&::curl_share_setopt) curl_share_setopt;
};

// The table with the library set up, or why the library could not be opened.
const Result<const CurlFunctions*, std::string>& curl_functions();

// The table of a library known to be open: any use after a request has started.
const CurlFunctions& curl();

}  // namespace tarnix::http
