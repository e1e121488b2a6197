#include "ai/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <curl/curl.h>

#include "ai/http_reach.h"
#include "base/ascii.h"
#include "base/check.h"

namespace tarnix::ai::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";
// A connection idle this long is probed, and then at this interval: a vanished peer is found
// in a few minutes (the kernel gives up after its probe count), a silent one never.
constexpr long kKeepAliveIdleSeconds = 60;
constexpr long kKeepAliveIntervalSeconds = 20;

// An address must not carry blanks, control bytes or non-ASCII; these are percent-encoded,
// everything else (delimiters, existing escapes) stays as given.
std::string escape_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = b > 0x20 && b < 0x7F && b != '"' && b != '<' && b != '>' && b != '`' &&
                       b != '{' && b != '}';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// A header value is visible bytes, blanks and tabs: no line breaks that would start a header
// of their own.
bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F || ch == ':') return false;
  }
  return true;
}

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Parses the address; only absolute http and https addresses can be sent.
bool parse_url(std::string_view text, UrlHandle& out) {
  TARNIX_CHECK(out.url != nullptr);
  const std::string escaped = escape_url(text);
  if (curl_url_set(out.url, CURLUPART_URL, escaped.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(out.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view s(scheme);
  const bool web = s == "http" || s == "https";
  curl_free(scheme);
  return web;
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    TARNIX_CHECK(grown != nullptr);
    list = grown;
  }
};

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         equal_ignoring_ascii_case(line.substr(0, prefix.size()), prefix);
}

// The headers that carry a vendor's key: sent only to the origin the request was made for.
bool is_key_header(std::string_view name) {
  return equal_ignoring_ascii_case(name, "authorization") ||
         equal_ignoring_ascii_case(name, "x-api-key") ||
         equal_ignoring_ascii_case(name, "x-goog-api-key");
}

std::string url_part(const UrlHandle& url, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(url.url, part, &text, 0) == CURLUE_OK) out = text;
  curl_free(text);
  return out;
}

std::string percent_decoded(std::string_view text) {
  int size = 0;
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size);
  TARNIX_CHECK(decoded != nullptr);
  std::string out(decoded, static_cast<std::size_t>(size));
  curl_free(decoded);
  return out;
}

// Takes the `key` parameters (the way a key travels in an address) out of the query.
void drop_key_parameters(UrlHandle& url) {
  const std::string query = url_part(url, CURLUPART_QUERY);
  if (query.empty()) return;
  std::string kept;
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    if (percent_decoded(piece.substr(0, piece.find('='))) == "key") continue;
    if (!kept.empty()) kept += '&';
    kept += piece;
  }
  curl_url_set(url.url, CURLUPART_QUERY, kept.empty() ? nullptr : kept.c_str(), 0);
}

// Scheme, host and port, as the library normalises them (default ports filled in).
std::string origin_of(const UrlHandle& url) {
  std::string out;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url.url, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) out += text;
    curl_free(text);
    out += '\n';
  }
  return out;
}

// One request from its start to its end, across its redirects. Touched by the client's
// thread only, once started.
struct Transfer {
  std::uint64_t id = 0;
  Client::Done done;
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
  // The head of the current hop, as it arrives.
  std::string body;
  bool head_read = false;  // a final (not informational) head
  bool location_seen = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { curl_mime_free(mime); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string& body = t.body;
  const std::size_t bytes = size * count;
  if (t.request.on_piece) {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      curl_off_t length = -1;
      curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      std::optional<std::uint64_t> total;
      if (length >= 0) total = static_cast<std::uint64_t>(length);
      return t.request.on_piece(std::string_view(data, bytes), total) ? bytes : 0;
    }
  }
  if (bytes > kMaxReplyBytes - body.size()) return 0;  // ends the transfer: a failed body
  body.append(data, bytes);
  return bytes;
}

// While confined, a connection goes only to a listener of this process.
curl_socket_t open_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || !served_by_this_process(&address->addr))
    return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head_read = false;
    t.location_seen = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    t.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.head_read = status >= 200;
  }
  return size * count;
}

void set(CURL* h, CURLoption option, auto value) {
  TARNIX_CHECK(curl_easy_setopt(h, option, value) == CURLE_OK);
}

// Sets the handle up for the transfer's current hop.
void prepare_hop(Transfer& t, CURLSH* share) {
  CURL* h = t.handle;
  curl_easy_reset(h);  // keeps nothing of the last hop but the handle
  t.body.clear();
  t.head_read = false;
  t.location_seen = false;
  set(h, CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_SHARE, share);
  set(h, CURLOPT_CURLU, t.url.url);
  set(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are followed here, hop by hop, so that each hop's headers can be chosen.
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The library cannot switch its connect limit off; its largest value (about 24 days)
  // stands for none.
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // Each hop is compared with the first origin, and once one has left it, so have the rest.
  t.left_origin = t.left_origin || origin_of(t.url) != t.origin;
  if (t.left_origin) drop_key_parameters(t.url);
  set(h, CURLOPT_HTTPHEADER, t.left_origin ? t.without_keys.list : t.with_keys.list);
  set(h, CURLOPT_TCP_KEEPALIVE, 1L);
  set(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  set(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  if (confined_to_own_servers()) set(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, &t);
  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, &t);
  if (t.as_get || t.request.get) {
    set(h, CURLOPT_HTTPGET, 1L);
  } else if (const auto* bytes = std::get_if<std::string>(&t.request.body)) {
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    set(h, CURLOPT_POSTFIELDS, bytes->data());
  } else {
    curl_mime_free(t.mime);
    t.mime = curl_mime_init(h);
    TARNIX_CHECK(t.mime != nullptr);
    for (const FormPart& part : std::get<Form>(t.request.body)) {
      curl_mimepart* p = curl_mime_addpart(t.mime);
      TARNIX_CHECK(p != nullptr);
      TARNIX_CHECK(curl_mime_name(p, part.name.c_str()) == CURLE_OK);
      TARNIX_CHECK(curl_mime_data(p, reinterpret_cast<const char*>(part.data.data()),
                                  part.data.size()) == CURLE_OK);
      if (part.file_name) TARNIX_CHECK(curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK);
      if (part.content_type)
        TARNIX_CHECK(curl_mime_type(p, part.content_type->c_str()) == CURLE_OK);
    }
    set(h, CURLOPT_MIMEPOST, t.mime);
  }
}

// What a finished hop leads to: the answer, or none when the transfer goes on to the
// redirect's target.
std::optional<Answer> after_hop(Transfer& t, CURLcode code) {
  if (code != CURLE_OK) return unexpected(t.head_read ? Failure::Body : Failure::Send);
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool redirect = status >= 300 && status < 400 && status != 304 && t.location_seen;
  if (!redirect) return Response{static_cast<int>(status), std::move(t.body)};
  if (++t.redirects > kMaxRedirects) return unexpected(Failure::Redirect);
  char* target = nullptr;
  curl_easy_getinfo(t.handle, CURLINFO_REDIRECT_URL, &target);
  UrlHandle next;
  if (target == nullptr || !parse_url(target, next)) return unexpected(Failure::Redirect);
  std::swap(t.url.url, next.url);
  // As browsers do: 303 always, and 301 or 302 after a POST, go on as a GET.
  t.as_get = t.as_get || status == 301 || status == 302 || status == 303;
  return std::nullopt;
}

}  // namespace

std::string_view describe(Failure failure) {
  switch (failure) {
    case Failure::Builder:
      return "builder error";
    case Failure::Send:
      return "error sending request";
    case Failure::Redirect:
      return "error following redirect";
    case Failure::Body:
      return "request or response body error";
    case Failure::Cancelled:
      return "request cancelled";
  }
  return "error sending request";
}

// The client's transfer thread drives one multi handle; other threads hand it requests and
// cancellations through the queues and wake it.
struct Client::Impl {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;

  std::mutex lock;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::vector<std::unique_ptr<Transfer>> to_start;
  std::vector<std::uint64_t> to_cancel;

  std::thread thread;
  // Touched by the transfer thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running;
  std::vector<CURL*> idle;  // easy handles kept for later requests

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  void wake() { curl_multi_wakeup(multi); }

  void begin(std::unique_ptr<Transfer> t) {
    if (idle.empty()) {
      t->handle = curl_easy_init();
      TARNIX_CHECK(t->handle != nullptr);
    } else {
      t->handle = idle.back();
      idle.pop_back();
    }
    Transfer& started = *t;
    running.emplace(t->id, std::move(t));
    if (!start_hop(started)) finish(started.id, unexpected(Failure::Send));
  }

  // Sets the transfer's current hop up and hands it to the library; false when it may not
  // go out at all. A confined process looks no name up: the host must be loopback as given.
  bool start_hop(Transfer& t) {
    prepare_hop(t, share);
    if (confined_to_own_servers() && !is_loopback_host(url_part(t.url, CURLUPART_HOST)))
      return false;
    TARNIX_CHECK(curl_multi_add_handle(multi, t.handle) == CURLM_OK);
    return true;
  }

  // Takes the transfer off the multi handle and calls its `done`.
  void finish(std::uint64_t id, Answer answer) {
    auto it = running.find(id);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi, t->handle);
    curl_mime_free(t->mime);
    t->mime = nullptr;
    curl_easy_reset(t->handle);
    idle.push_back(t->handle);
    Done done = std::move(t->done);
    t.reset();
    done(std::move(answer));
  }

  void hop_ended(Transfer& t, CURLcode code) {
    std::optional<Answer> answer = after_hop(t, code);
    if (answer) {
      finish(t.id, std::move(*answer));
      return;
    }
    curl_multi_remove_handle(multi, t.handle);
    if (!start_hop(t)) finish(t.id, unexpected(Failure::Send));
  }

  void loop() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> starting;
      std::vector<std::uint64_t> cancelling;
      bool stop;
      {
        std::lock_guard hold(lock);
        starting.swap(to_start);
        cancelling.swap(to_cancel);
        stop = stopping;
      }
      for (auto& t : starting) begin(std::move(t));
      for (std::uint64_t id : cancelling) finish(id, unexpected(Failure::Cancelled));
      if (stop) {
        while (!running.empty()) finish(running.begin()->first, unexpected(Failure::Cancelled));
        return;
      }
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        hop_ended(*static_cast<Transfer*>(t), msg->data.result);
      }
      // A minute at most; the library shortens the wait to its own next deadline, and a
      // new request or a cancellation wakes it at once.
      curl_multi_poll(multi, nullptr, 0, 60'000, nullptr);
    }
  }
};

std::shared_ptr<Client> Client::create() {
  static std::once_flag global;
  std::call_once(global, [] { TARNIX_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
  auto impl = std::make_shared<Impl>();
  impl->multi = curl_multi_init();
  TARNIX_CHECK(impl->multi != nullptr);
  impl->share = curl_share_init();
  TARNIX_CHECK(impl->share != nullptr);
  // Connections are pooled by the multi handle; name lookups and TLS sessions are shared
  // between its transfers. All of it is used on the transfer thread only, so needs no locks.
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK);
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
               CURLSHE_OK);
  impl->thread = std::thread([impl] { impl->loop(); });
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  {
    std::lock_guard hold(impl_->lock);
    impl_->stopping = true;
  }
  impl_->wake();
  // The last reference may go inside a `done` on the transfer thread itself; that thread
  // then ends on its own, holding the state until it does.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

std::function<void()> Client::start(Request request, Done done) {
  auto t = std::make_unique<Transfer>();
  if (!parse_url(request.url, t->url)) {
    done(unexpected(Failure::Builder));
    return {};
  }
  const bool names_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                        [](const Header& h) {
                                          return equal_ignoring_ascii_case(h.name, "accept");
                                        });
  if (!names_accept) {
    t->with_keys.add("Accept: */*");
    t->without_keys.add("Accept: */*");
  }
  bool has_content_type = false;
  for (const Header& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      done(unexpected(Failure::Builder));
      return {};
    }
    const std::string line = h.name + ": " + h.value;
    t->with_keys.add(line);
    if (!is_key_header(h.name)) t->without_keys.add(line);
    has_content_type = has_content_type || equal_ignoring_ascii_case(h.name, "content-type");
  }
  // The library would add headers of its own: a form content type, and "Expect" before a
  // large body. Only the given ones are sent.
  for (HeaderList* list : {&t->with_keys, &t->without_keys}) {
    if (!has_content_type && !request.get && std::holds_alternative<std::string>(request.body))
      list->add("Content-Type:");
    list->add("Expect:");
  }
  t->origin = origin_of(t->url);
  t->request = std::move(request);
  t->done = std::move(done);
  std::uint64_t id;
  {
    std::lock_guard hold(impl_->lock);
    id = t->id = impl_->next_id++;
    impl_->to_start.push_back(std::move(t));
  }
  impl_->wake();
  return [weak = std::weak_ptr<Impl>(impl_), id] {
    if (auto impl = weak.lock()) {
      {
        std::lock_guard hold(impl->lock);
        impl->to_cancel.push_back(id);
      }
      impl->wake();
    }
  };
}

Answer Client::post(Request request) {
  std::promise<Answer> answer;
  start(std::move(request), [&answer](Answer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

}  // namespace tarnix::ai::http
