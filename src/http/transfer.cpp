#include "http/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <variant>

#include "http/reach.h"
#include "base/ascii.h"

namespace tarnix::http::detail {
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

}  // namespace

std::string url_part(const UrlHandle& url, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  if (curl().curl_url_get(url.url, part, &text, 0) == CURLUE_OK) out = text;
  curl().curl_free(text);
  return out;
}

curl_socket_t open_socket(curlsocktype purpose, curl_sockaddr* address) {
  if (confined_to_own_servers() &&
      (purpose != CURLSOCKTYPE_IPCXN || !served_by_this_process(&address->addr)))
    return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Result<std::unique_ptr<Transfer>, Failure> make_transfer(Request request) {
  auto t = std::make_unique<Transfer>();
  if (!parse_url(request.url, t->url)) {
    return unexpected(Failure::Builder);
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
      return unexpected(Failure::Builder);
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
  return t;
}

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

}  // namespace tarnix::http::detail
