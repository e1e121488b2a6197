#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/curl_functions.h"
#include "ai/providers.h"
#include "base/ascii.h"

namespace tarnix::ai {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { http::curl().curl_url_cleanup(url); }
};

bool has_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const bool present =
      http::curl().curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr && *text;
  http::curl().curl_free(text);
  return present;
}

// "http://" or "https://" and a host: the library would read "http:///v1" as host "v1".
bool starts_with_web_scheme(std::string_view text) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (text.size() > scheme.size() &&
        equal_ignoring_ascii_case(text.substr(0, scheme.size()), scheme))
      return text[scheme.size()] != '/';
  }
  return false;
}

// The address with its trailing slashes taken off, or none when it is not an absolute http or
// https address with a host. A query or fragment would end up in front of the path a request
// appends, so neither is taken.
std::optional<std::string> usable_base_url(std::string_view text) {
  std::string trimmed(text);
  while (trimmed.ends_with('/')) trimmed.pop_back();
  // Without the library no request goes anywhere: the public host stays.
  if (!starts_with_web_scheme(trimmed) || !http::curl_functions()) return std::nullopt;
  const std::unique_ptr<CURLU, UrlFree> url(http::curl().curl_url());
  if (!url || http::curl().curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  if (!has_part(url.get(), CURLUPART_HOST) || has_part(url.get(), CURLUPART_QUERY) ||
      has_part(url.get(), CURLUPART_FRAGMENT))
    return std::nullopt;
  return trimmed;
}

// A variable that is set and usable replaces the public host; anything else leaves it.
void replace_from(const char* variable, std::string& base) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  if (std::optional<std::string> usable = usable_base_url(value)) base = std::move(*usable);
}

}  // namespace

ApiBases ApiBases::from_environment() {
  ApiBases bases;
  replace_from("OPENAI_BASE_URL", bases.openai);
  replace_from("ANTHROPIC_BASE_URL", bases.anthropic);
  replace_from("GEMINI_BASE_URL", bases.gemini);
  return bases;
}

}  // namespace tarnix::ai
