#include "ai/http_client.h"

#include <array>
#include <cctype>
#include <climits>
#include <mutex>

#include <curl/curl.h>

#include "base/check.h"

namespace tarnix::ai::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";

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
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    TARNIX_CHECK(grown != nullptr);
    list = grown;
  }
};

struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() { curl_mime_free(mime); }
};

// Follows the response heads as they arrive, to tell a failure before the final head (the
// request was not answered) from one in its body.
struct Transfer {
  CURL* handle;
  std::string body;
  bool final_head_read = false;
  bool location_seen = false;
  bool redirected = false;  // a redirect head was read, so the library went on to its target
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

bool lower_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && lower_case_equal(line.substr(0, prefix.size()), prefix);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.final_head_read = false;
    t.location_seen = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    t.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status < 200;
    const bool redirect_hop = status >= 300 && status < 400 && status != 304 && t.location_seen;
    t.final_head_read = !informational && !redirect_hop;
    t.redirected = t.redirected || redirect_hop;
  }
  return size * count;
}

Failure failure_of(CURLcode code, const Transfer& t) {
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::Redirect;
    case CURLE_URL_MALFORMAT:        // a Location that is no address
    case CURLE_UNSUPPORTED_PROTOCOL:  // a Location of another scheme
      if (t.redirected) return Failure::Redirect;
      break;
    default:
      break;
  }
  return t.final_head_read ? Failure::Body : Failure::Send;
}

void set(CURL* h, CURLoption option, auto value) {
  TARNIX_CHECK(curl_easy_setopt(h, option, value) == CURLE_OK);
}

CURLcode perform(CURL* h, const Request& request, const UrlHandle& url,
                 const HeaderList& headers, Transfer& transfer, CURLSH* share) {
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_SHARE, share);
  set(h, CURLOPT_CURLU, url.url);
  set(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(h, CURLOPT_FOLLOWLOCATION, 1L);
  set(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The library cannot switch its connect limit off; its largest value (about 24 days)
  // stands for none.
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  set(h, CURLOPT_HTTPHEADER, headers.list);
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, &transfer);
  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, &transfer);
  Mime mime;
  if (const auto* bytes = std::get_if<std::string>(&request.body)) {
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    set(h, CURLOPT_POSTFIELDS, bytes->data());
  } else {
    mime.mime = curl_mime_init(h);
    TARNIX_CHECK(mime.mime != nullptr);
    for (const FormPart& part : std::get<Form>(request.body)) {
      curl_mimepart* p = curl_mime_addpart(mime.mime);
      TARNIX_CHECK(p != nullptr);
      TARNIX_CHECK(curl_mime_name(p, part.name.c_str()) == CURLE_OK);
      TARNIX_CHECK(curl_mime_data(p, reinterpret_cast<const char*>(part.data.data()),
                                  part.data.size()) == CURLE_OK);
      if (part.file_name) TARNIX_CHECK(curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK);
      if (part.content_type) TARNIX_CHECK(curl_mime_type(p, part.content_type->c_str()) == CURLE_OK);
    }
    set(h, CURLOPT_MIMEPOST, mime.mime);
  }
  const CURLcode code = curl_easy_perform(h);
  if (mime.mime != nullptr) set(h, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));  // freed next
  return code;
}

}  // namespace

std::string_view describe(Failure failure) {
  switch (failure) {
    case Failure::Builder: return "builder error";
    case Failure::Send: return "error sending request";
    case Failure::Redirect: return "error following redirect";
    case Failure::Body: return "request or response body error";
  }
  return "error sending request";
}

struct Client::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  // Idle easy handles; each keeps the live connections of its earlier requests.
  std::mutex idle_lock;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->share_locks[data].unlock();
  }

  CURL* take() {
    {
      std::lock_guard hold(idle_lock);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    TARNIX_CHECK(h != nullptr);
    return h;
  }

  void give_back(CURL* h) {
    curl_easy_reset(h);  // keeps the handle's connections
    std::lock_guard hold(idle_lock);
    idle.push_back(h);
  }
};

std::shared_ptr<Client> Client::create() {
  static std::once_flag global;
  std::call_once(global, [] { TARNIX_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
  auto impl = std::make_unique<Impl>();
  impl->share = curl_share_init();
  TARNIX_CHECK(impl->share != nullptr);
  // Name lookups and TLS sessions are shared between the handles; connections stay with
  // the handle that opened them, since sharing those across threads is unsafe here.
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK);
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK);
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) == CURLSHE_OK);
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK);
  TARNIX_CHECK(curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
               CURLSHE_OK);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  curl_share_cleanup(impl_->share);
}

Result<Response, Failure> Client::post(const Request& request) {
  UrlHandle url;
  if (!parse_url(request.url, url)) return unexpected(Failure::Builder);
  HeaderList headers;
  headers.add("Accept: */*");
  bool has_content_type = false;
  for (const Header& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      return unexpected(Failure::Builder);
    headers.add(h.name + ": " + h.value);
    has_content_type = has_content_type || lower_case_equal(h.name, "content-type");
  }
  // The library would add headers of its own: a form content type, and "Expect" before a
  // large body. Only the given ones are sent.
  if (!has_content_type && std::holds_alternative<std::string>(request.body))
    headers.add("Content-Type:");
  headers.add("Expect:");

  CURL* h = impl_->take();
  Transfer transfer{h};
  const CURLcode code = perform(h, request, url, headers, transfer, impl_->share);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  impl_->give_back(h);
  if (code != CURLE_OK) return unexpected(failure_of(code, transfer));
  return Response{static_cast<int>(status), std::move(transfer.body)};
}

}  // namespace tarnix::ai::http
