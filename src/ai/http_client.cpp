#include "ai/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <curl/curl.h>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "ai/curl_functions.h"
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
  CURLU* url = curl().curl_url();
  ~UrlHandle() { curl().curl_url_cleanup(url); }
};

// Parses the address; only absolute http and https addresses can be sent.
bool parse_url(std::string_view text, UrlHandle& out) {
  TARNIX_CHECK(out.url != nullptr);
  const std::string escaped = escape_url(text);
  if (curl().curl_url_set(out.url, CURLUPART_URL, escaped.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl().curl_url_get(out.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view s(scheme);
  const bool web = s == "http" || s == "https";
  curl().curl_free(scheme);
  return web;
}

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
  if (curl().curl_url_get(url.url, part, &text, 0) == CURLUE_OK) out = text;
  curl().curl_free(text);
  return out;
}

std::string percent_decoded(std::string_view text) {
  int size = 0;
  char* decoded =
      curl().curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size);
  TARNIX_CHECK(decoded != nullptr);
  std::string out(decoded, static_cast<std::size_t>(size));
  curl().curl_free(decoded);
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
  curl().curl_url_set(url.url, CURLUPART_QUERY, kept.empty() ? nullptr : kept.c_str(), 0);
}

// Scheme, host and port, as the library normalises them (default ports filled in).
std::string origin_of(const UrlHandle& url) {
  std::string out;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl().curl_url_get(url.url, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) out += text;
    curl().curl_free(text);
    out += '\n';
  }
  return out;
}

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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string& body = t.body;
  const std::size_t bytes = size * count;
  if (t.request.on_piece) {
    long status = 0;
    curl().curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      curl_off_t length = -1;
      curl().curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
curl_socket_t open_socket(curlsocktype purpose, curl_sockaddr* address) {
  if (confined_to_own_servers() &&
      (purpose != CURLSOCKTYPE_IPCXN || !served_by_this_process(&address->addr)))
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
    curl().curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.head_read = status >= 200;
  }
  return size * count;
}

void set(CURL* h, CURLoption option, auto value) {
  TARNIX_CHECK(curl().curl_easy_setopt(h, option, value) == CURLE_OK);
}

// The request's own limits, if it has any. The time limit spans every hop: each one gets
// what the earlier ones left.
void set_time_limits(Transfer& t) {
  using namespace std::chrono;
  if (const auto limit = t.request.time_limit) {
    const auto spent = duration_cast<milliseconds>(steady_clock::now() - t.started);
    const long left = static_cast<long>(std::max<milliseconds::rep>(1, (*limit - spent).count()));
    set(t.handle, CURLOPT_TIMEOUT_MS, left);
    set(t.handle, CURLOPT_CONNECTTIMEOUT_MS, left);
  }
  if (const auto stall = t.request.stall_limit) {
    set(t.handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.request.min_bytes_per_second));
    const seconds over = std::max(seconds(1), *stall);
    set(t.handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(over.count()));
    // Nothing moves while a connection is made either.
    if (!t.request.time_limit)
      set(t.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds(over).count()));
  }
}

// Sets the handle up for the transfer's current hop.
void prepare_hop(Transfer& t, CURLSH* share) {
  CURL* h = t.handle;
  curl().curl_easy_reset(h);  // keeps nothing of the last hop but the handle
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
  set_time_limits(t);
  // Each hop is compared with the first origin, and once one has left it, so have the rest.
  t.left_origin = t.left_origin || origin_of(t.url) != t.origin;
  if (t.left_origin) drop_key_parameters(t.url);
  set(h, CURLOPT_HTTPHEADER, t.left_origin ? t.without_keys.list : t.with_keys.list);
  set(h, CURLOPT_TCP_KEEPALIVE, 1L);
  set(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  set(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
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
    curl().curl_mime_free(t.mime);
    t.mime = curl().curl_mime_init(h);
    TARNIX_CHECK(t.mime != nullptr);
    for (const FormPart& part : std::get<Form>(t.request.body)) {
      curl_mimepart* p = curl().curl_mime_addpart(t.mime);
      TARNIX_CHECK(p != nullptr);
      TARNIX_CHECK(curl().curl_mime_name(p, part.name.c_str()) == CURLE_OK);
      TARNIX_CHECK(curl().curl_mime_data(p, reinterpret_cast<const char*>(part.data.data()),
                                         part.data.size()) == CURLE_OK);
      if (part.file_name)
        TARNIX_CHECK(curl().curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK);
      if (part.content_type)
        TARNIX_CHECK(curl().curl_mime_type(p, part.content_type->c_str()) == CURLE_OK);
    }
    set(h, CURLOPT_MIMEPOST, t.mime);
  }
}

// What a finished hop leads to: the answer, or none when the transfer goes on to the
// redirect's target.
std::optional<Answer> after_hop(Transfer& t, CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT) return unexpected(Failure::TimedOut);
  if (code != CURLE_OK) return unexpected(t.head_read ? Failure::Body : Failure::Send);
  long status = 0;
  curl().curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool redirect = status >= 300 && status < 400 && status != 304 && t.location_seen;
  if (!redirect) return Response{static_cast<int>(status), std::move(t.body)};
  if (++t.redirects > kMaxRedirects) return unexpected(Failure::Redirect);
  char* target = nullptr;
  curl().curl_easy_getinfo(t.handle, CURLINFO_REDIRECT_URL, &target);
  UrlHandle next;
  if (target == nullptr || !parse_url(target, next)) return unexpected(Failure::Redirect);
  std::swap(t.url.url, next.url);
  // As browsers do: 303 always, and 301 or 302 after a POST, go on as a GET.
  t.as_get = t.as_get || status == 301 || status == 302 || status == 303;
  return std::nullopt;
}

// The transfers of one client on one io_context: a multi handle, with its pool of
// connections, driven by that context's own event loop. The library names the sockets to
// watch and when to be called back; the context's reactor waits for them, so a transfer
// awaited by a task on that context wakes no other thread. Everything runs on one strand.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using Clock = asio::steady_timer::clock_type;

  static std::shared_ptr<Engine> create(asio::io_context& io);

  explicit Engine(asio::io_context& io)
      : io_(&io), strand_(std::in_place, io.get_executor()), timer_(std::in_place, io) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { release(); }

  const asio::io_context* context() const { return io_; }
  bool shut() const { return shut_; }

  // From any thread; at once when called on a thread that runs the context. Once the
  // context has ended, the transfer ends cancelled.
  void start(std::unique_ptr<Transfer> t) {
    const std::shared_ptr<Ending> ending = t->ending;
    auto begin = [self = shared_from_this(), t = std::move(t)]() mutable {
      self->enter([&] { self->begin(std::move(t)); });
    };
    bool gone = false;
    bool here = false;
    {
      std::lock_guard hold(life_);
      gone = gone_;
      here = !gone && io_->get_executor().running_in_this_thread();
      if (!gone && !here) asio::post(*strand_, std::move(begin));
    }
    if (gone) {
      ending->end(unexpected(Failure::Cancelled));
    } else if (here) {
      asio::dispatch(*strand_, std::move(begin));  // the context cannot end meanwhile
    }
  }
  // From any thread: the transfer's handle goes back to the pool of idle ones.
  void drop(std::uint64_t id) {
    post_unless_gone([self = shared_from_this(), id] {
      self->enter([&] { self->finish(id, unexpected(Failure::Cancelled)); });
    });
  }
  // From any thread: every transfer ends cancelled, and so does every later one.
  void close() {
    post_unless_gone([self = shared_from_this()] { self->shut_down(); });
  }
  // The same at once, when the context ends and nothing of it runs any more; from then on
  // nothing is queued on it.
  void context_ends() {
    {
      std::lock_guard hold(life_);
      gone_ = true;
    }
    shut_down();
    std::lock_guard hold(life_);
    strand_.reset();
  }

 private:
  struct Watch {
    Watch(curl_socket_t s, asio::io_context& io) : fd(s), descriptor(io) {}
    // The socket is the library's: never closed here.
    ~Watch() {
      if (descriptor.is_open()) descriptor.release();
    }
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN and CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  static int on_socket(CURL*, curl_socket_t s, int what, void* engine, void*) {
    static_cast<Engine*>(engine)->watch(s, what);
    return 0;
  }
  static int on_timer(CURLM*, long ms, void* engine) {
    static_cast<Engine*>(engine)->schedule(ms);
    return 0;
  }
  static curl_socket_t on_open(void* engine, curlsocktype purpose, curl_sockaddr* address) {
    const curl_socket_t s = open_socket(purpose, address);
    if (s != CURL_SOCKET_BAD) static_cast<Engine*>(engine)->connections_.insert(s);
    return s;
  }
  static int on_close(void* engine, curl_socket_t s) {
    static_cast<Engine*>(engine)->forget(s);
    return ::close(s);
  }

  // Every entry from the context goes through here: a call the library asks for with a
  // deadline already passed is made before the entry ends, instead of a trip through the
  // context's queue.
  template <class Step>
  void enter(Step step) {
    ++depth_;
    step();
    while (depth_ == 1 && due_ && !shut_) {
      due_ = false;
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    --depth_;
  }
  template <class Step>
  void post_unless_gone(Step step) {
    std::lock_guard hold(life_);
    if (!gone_) asio::post(*strand_, std::move(step));
  }
  void shut_down();
  void watch(curl_socket_t s, int what);
  void forget(curl_socket_t s);
  void arm(const std::shared_ptr<Watch>& w);
  void ready(const std::shared_ptr<Watch>& w, int bits);
  void schedule(long ms);
  void act(curl_socket_t s, int bits);
  void begin(std::unique_ptr<Transfer> t);
  bool start_hop(Transfer& t);
  void finish(std::uint64_t id, Answer answer);
  void hop_ended(Transfer& t, CURLcode code);
  void release();

  asio::io_context* io_;
  // Reset when the context ends: nothing of it may outlive it.
  std::optional<asio::strand<asio::io_context::executor_type>> strand_;
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;   // the timer waits
  bool kicked_ = false;  // a call for a deadline already passed is queued
  bool due_ = false;     // the library asked to be called for a deadline already passed
  int depth_ = 0;        // entries into the engine under way on its strand
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::atomic<bool> shut_{false};
  std::mutex life_;
  bool gone_ = false;  // the context has ended (under life_)
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // The sockets of connections, opened and closed through the engine: watched from the first
  // wait to their close, across the transfers that reuse them.
  std::unordered_set<curl_socket_t> connections_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running_;
  std::vector<CURL*> idle_;  // easy handles kept for later requests
};

// The engines of one io_context, ended with it: its destruction shuts them down before the
// reactor their sockets are watched by goes.
class Engines : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Engines(asio::io_context& io) : service(io) {}

  void add(const std::shared_ptr<Engine>& engine) {
    std::lock_guard hold(lock_);
    std::erase_if(engines_, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
    engines_.push_back(engine);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Engine>> engines;
    {
      std::lock_guard hold(lock_);
      engines.swap(engines_);
    }
    for (auto& weak : engines)
      if (auto engine = weak.lock()) engine->context_ends();
  }

  std::mutex lock_;
  std::vector<std::weak_ptr<Engine>> engines_;
};

std::shared_ptr<Engine> Engine::create(asio::io_context& io) {
  auto engine = std::make_shared<Engine>(io);
  // The services the engine's timer and sockets use exist before the one that ends it, and
  // so end after it.
  asio::posix::stream_descriptor registers_descriptors(io);
  asio::use_service<Engines>(io).add(engine);
  engine->multi_ = curl().curl_multi_init();
  TARNIX_CHECK(engine->multi_ != nullptr);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETFUNCTION,
                                        &Engine::on_socket) == CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETDATA, engine.get()) ==
               CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_TIMERFUNCTION,
                                        &Engine::on_timer) == CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_TIMERDATA, engine.get()) ==
               CURLM_OK);
  engine->share_ = curl().curl_share_init();
  TARNIX_CHECK(engine->share_ != nullptr);
  // Name lookups and TLS sessions are shared between the engine's transfers. All of it is
  // used on its strand only, so needs no locks.
  TARNIX_CHECK(curl().curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) ==
               CURLSHE_OK);
  TARNIX_CHECK(curl().curl_share_setopt(engine->share_, CURLSHOPT_SHARE,
                                        CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK);
  return engine;
}

// Called by the library, inside its own calls: only the watches change here.
void Engine::watch(curl_socket_t s, int what) {
  auto it = watches_.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (it == watches_.end()) return;
    if (connections_.contains(s)) {
      it->second->wanted = 0;  // an idle connection in the pool: registering it again costs
      return;
    }
    forget(s);
    return;
  }
  if (it == watches_.end()) {
    auto w = std::make_shared<Watch>(s, *io_);
    asio::error_code error;
    w->descriptor.assign(s, error);
    TARNIX_CHECK(!error);
    it = watches_.emplace(s, std::move(w)).first;
  }
  it->second->wanted = what;
  arm(it->second);
}

// A socket that is to be closed is no longer watched; a wait still pending ends aborted.
void Engine::forget(curl_socket_t s) {
  connections_.erase(s);
  auto it = watches_.find(s);
  if (it == watches_.end()) return;
  const std::shared_ptr<Watch> w = std::move(it->second);
  watches_.erase(it);
  w->removed = true;
  w->descriptor.release();
}

void Engine::arm(const std::shared_ptr<Watch>& w) {
  auto on = [this, self = shared_from_this(), w](int bits) {
    return asio::bind_executor(*strand_, [self, w, bits](const asio::error_code& error) {
      (bits == CURL_CSELECT_IN ? w->reading : w->writing) = false;
      if (error == asio::error::operation_aborted) return;
      self->enter([&] { self->ready(w, error ? CURL_CSELECT_ERR : bits); });
    });
  };
  if ((w->wanted & CURL_POLL_IN) && !w->reading) {
    w->reading = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, on(CURL_CSELECT_IN));
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, on(CURL_CSELECT_OUT));
  }
}

void Engine::ready(const std::shared_ptr<Watch>& w, int bits) {
  if (w->removed || shut_) return;
  const int wanted = bits == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if (bits != CURL_CSELECT_ERR && !(w->wanted & wanted)) return;
  act(w->fd, bits);
  if (!w->removed && !shut_) arm(w);
}

// Called by the library, inside its own calls. Setting a timer costs a system call, and the
// library moves its deadline often, so the timer only ever moves earlier: firing before the
// library's deadline, or after it has none, just makes it tell the next one.
void Engine::schedule(long ms) {
  if (!timer_ || shut_ || ms < 0) return;
  if (ms == 0) {
    due_ = true;
    if (depth_ > 0 || kicked_) return;  // made as the engine leaves its current entry
    kicked_ = true;
    asio::post(*strand_, [self = shared_from_this()] {
      self->kicked_ = false;
      self->enter([] {});
    });
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (armed_ && timer_->expiry() <= deadline) return;
  armed_ = true;
  timer_->expires_at(deadline);
  timer_->async_wait(
      asio::bind_executor(*strand_, [self = shared_from_this()](const asio::error_code& error) {
        if (error || self->shut_) return;
        self->armed_ = false;
        self->enter([&] {
          self->act(CURL_SOCKET_TIMEOUT, 0);
          long next = -1;
          curl().curl_multi_timeout(self->multi_, &next);
          self->schedule(next);
        });
      }));
}

// Lets the library go on with what the socket (or the timer) is ready for, then ends the
// hops that it has ended.
void Engine::act(curl_socket_t s, int bits) {
  int still_running = 0;
  curl().curl_multi_socket_action(multi_, s, bits, &still_running);
  int left = 0;
  while (CURLMsg* msg = curl().curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* t = nullptr;
    curl().curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    hop_ended(*static_cast<Transfer*>(t), msg->data.result);
  }
}

void Engine::begin(std::unique_ptr<Transfer> t) {
  if (shut_) {
    t->ending->end(unexpected(Failure::Cancelled));
    return;
  }
  if (idle_.empty()) {
    t->handle = curl().curl_easy_init();
    TARNIX_CHECK(t->handle != nullptr);
  } else {
    t->handle = idle_.back();
    idle_.pop_back();
  }
  Transfer& started = *t;
  running_.emplace(t->id, std::move(t));
  if (!start_hop(started)) finish(started.id, unexpected(Failure::Send));
}

// Sets the transfer's current hop up and hands it to the library; false when it may not go
// out at all. A confined process looks no name up: the host must be loopback as given.
bool Engine::start_hop(Transfer& t) {
  prepare_hop(t, share_);
  set(t.handle, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
  set(t.handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  set(t.handle, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
  set(t.handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  if (confined_to_own_servers() && !is_loopback_host(url_part(t.url, CURLUPART_HOST))) return false;
  TARNIX_CHECK(curl().curl_multi_add_handle(multi_, t.handle) == CURLM_OK);
  return true;
}

// Takes the transfer off the multi handle and ends it with the answer, unless a cancel has.
void Engine::finish(std::uint64_t id, Answer answer) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  running_.erase(it);
  curl().curl_multi_remove_handle(multi_, t->handle);
  curl().curl_mime_free(t->mime);
  t->mime = nullptr;
  curl().curl_easy_reset(t->handle);
  idle_.push_back(t->handle);
  const std::shared_ptr<Ending> ending = std::move(t->ending);
  t.reset();
  ending->end(std::move(answer));
}

void Engine::hop_ended(Transfer& t, CURLcode code) {
  std::optional<Answer> answer = after_hop(t, code);
  if (answer) {
    finish(t.id, std::move(*answer));
    return;
  }
  curl().curl_multi_remove_handle(multi_, t.handle);
  if (!start_hop(t)) finish(t.id, unexpected(Failure::Send));
}

void Engine::shut_down() {
  if (shut_.exchange(true)) return;
  while (!running_.empty()) finish(running_.begin()->first, unexpected(Failure::Cancelled));
  release();
}

// Frees the library's state and every object of the context the engine holds.
void Engine::release() {
  timer_.reset();
  for (CURL* h : idle_) curl().curl_easy_cleanup(h);
  idle_.clear();
  if (multi_ != nullptr) curl().curl_multi_cleanup(multi_);  // closes the pool's connections
  multi_ = nullptr;
  for (auto& [fd, w] : watches_) {
    w->removed = true;
    w->descriptor.release();
  }
  watches_.clear();
  connections_.clear();
  if (share_ != nullptr) curl().curl_share_cleanup(share_);
  share_ = nullptr;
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
    case Failure::TimedOut:
      return "operation timed out";
  }
  return "error sending request";
}

// An engine for each io_context the client's requests are driven by; requests from no
// context are driven by a context of the client's own, run by a thread of its own that
// starts with the first of them.
struct Client::Impl {
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::vector<std::shared_ptr<Engine>> engines;
  std::optional<asio::io_context> own;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> own_work;
  std::thread thread;

  ~Impl() {
    engines.clear();
    own_work.reset();
  }

  // Under the lock.
  std::shared_ptr<Engine> engine_for(asio::io_context& io) {
    std::erase_if(engines, [](const std::shared_ptr<Engine>& e) { return e->shut(); });
    for (const auto& e : engines)
      if (e->context() == &io) return e;
    engines.push_back(Engine::create(io));
    return engines.back();
  }
};

std::shared_ptr<Client> Client::create() {
  return std::shared_ptr<Client>(new Client(std::make_shared<Impl>()));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  std::vector<std::shared_ptr<Engine>> engines;
  {
    std::lock_guard hold(impl_->lock);
    engines = impl_->engines;
    impl_->own_work.reset();
  }
  for (const auto& e : engines) e->close();
  if (!impl_->thread.joinable()) return;
  // The last reference may go inside a `done` on the client's own thread; that thread then
  // ends on its own, holding the state until it does.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

std::function<void()> Client::start(Request request, Done done) {
  return start(std::move(request), std::move(done), nullptr);
}

std::function<void()> Client::start(Request request, Done done, asio::io_context& driven_by) {
  return start(std::move(request), std::move(done), &driven_by);
}

std::function<void()> Client::start(Request request, Done done, asio::io_context* driven_by) {
  if (!curl_functions()) {
    done(unexpected(Failure::Send));
    return {};
  }
  auto t = std::make_unique<Transfer>();
  if (!parse_url(request.url, t->url)) {
    done(unexpected(Failure::Builder));
    return {};
  }
  const bool names_accept =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const Header& h) { return equal_ignoring_ascii_case(h.name, "accept"); });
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
  t->ending = std::make_shared<Ending>();
  t->ending->done = std::move(done);
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard hold(impl_->lock);
    t->id = impl_->next_id++;
    if (driven_by == nullptr && !impl_->own) {
      impl_->own.emplace();
      impl_->own_work.emplace(impl_->own->get_executor());
      impl_->thread = std::thread([impl = impl_] { impl->own->run(); });
    }
    engine = impl_->engine_for(driven_by != nullptr ? *driven_by : *impl_->own);
  }
  const std::uint64_t id = t->id;
  std::weak_ptr<Ending> ending = t->ending;
  engine->start(std::move(t));
  return [weak = std::weak_ptr<Engine>(engine), ending = std::move(ending), id] {
    if (auto e = ending.lock()) e->end(unexpected(Failure::Cancelled));
    if (auto engine = weak.lock()) engine->drop(id);
  };
}

Answer Client::post(Request request) {
  std::promise<Answer> answer;
  start(std::move(request), [&answer](Answer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

}  // namespace tarnix::ai::http
