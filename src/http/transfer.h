#pragma once

// The HTTP client's request policy: how a Request becomes one transfer across its hops. The
// address and headers are checked, the keys go only to the request's origin, redirects are
// followed hop by hop, the reply body is bounded and the request's own time limits are set.
// The engine (http_engine.h) drives the transfers this sets up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "http/curl_functions.h"
#include "http/client.h"
#include "base/check.h"
#include "base/result.h"

namespace tarnix::http::detail {

struct UrlHandle {
  CURLU* url = curl().curl_url();
  ~UrlHandle() { curl().curl_url_cleanup(url); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl().curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl().curl_slist_append(list, line.c_str());
    TARNIX_CHECK(grown != nullptr);
    list = grown;
  }
};

// A transfer's `done`, called by whoever ends it first: the engine with its answer, or a
// cancel, at once and on the cancelling thread, which may be the only one still running.
struct Ending {
  std::mutex lock;
  Client::Done done;

  void end(Answer answer) {
    Client::Done taken;
    {
      std::lock_guard hold(lock);
      taken = std::exchange(done, nullptr);
    }
    if (taken) taken(std::move(answer));
  }
};

// One request from its start to its end, across its redirects. Touched by its engine's
// strand only, once started.
struct Transfer {
  std::uint64_t id = 0;
  std::shared_ptr<Ending> ending;
  Request request;
  HeaderList with_keys;
  HeaderList without_keys;
  std::string origin;
  UrlHandle url;
  CURL* handle = nullptr;
  curl_mime* mime = nullptr;
  int redirects = 0;
  bool as_get = false;       // a 303 (or a 301/302 after a POST) turned the request into a GET
  bool left_origin = false;  // some hop went to another origin: no key goes out any more
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The head of the current hop, as it arrives.
  std::string body;
  bool head_read = false;  // a final (not informational) head
  bool location_seen = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { curl().curl_mime_free(mime); }
};

template <class Value>
void set(CURL* h, CURLoption option, Value value) {
  TARNIX_CHECK(curl().curl_easy_setopt(h, option, value) == CURLE_OK);
}

// The transfer of `request`, its headers made for both sides of the origin; Builder when the
// address or a header cannot be sent.
Result<std::unique_ptr<Transfer>, Failure> make_transfer(Request request);

// Sets the handle up for the transfer's current hop.
void prepare_hop(Transfer& t, CURLSH* share);

// What a finished hop leads to: the answer, or none when the transfer goes on to the
// redirect's target.
std::optional<Answer> after_hop(Transfer& t, CURLcode code);

std::string url_part(const UrlHandle& url, CURLUPart part);

// While confined, a connection goes only to a listener of this process.
curl_socket_t open_socket(curlsocktype purpose, curl_sockaddr* address);

}  // namespace tarnix::http::detail
