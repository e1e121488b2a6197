#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_parts.h"

namespace tarnix::shell::gtk {
namespace {

// Every message starts with the window's token, which only this script holds: the message
// handler is reachable from every frame of the view, and only our top frame gets the script.
// Replies come back as JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
constexpr const char* kPageScript = R"js((() => {
  const bridge = window.webkit.messageHandlers.tarnix;
  const token = TOKEN;
  const listeners = new Map();
  async function invoke(command, args = {}) {
    const message = token + JSON.stringify({ cmd: command, args });
    const reply = JSON.parse(await bridge.postMessage(message));
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  async function listen(event, handler, scope) {
    const id = await invoke('shell:event.listen', { event, scope });
    listeners.set(id, handler);
    return async () => {
      listeners.delete(id);
      await invoke('shell:event.unlisten', { event, id });
    };
  }
  function dispatch(event, ids, payload) {
    for (const id of ids) {
      const handler = listeners.get(id);
      if (handler) handler({ event, payload });
    }
  }
  Object.defineProperty(window, '__TARNIX__', {
    value: Object.freeze({ label: LABEL, invoke, listen }),
  });
  Object.defineProperty(window, '__TARNIX_DISPATCH__', { value: dispatch });
})();
)js";

std::string js_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string bridge_token() {
  std::random_device source;  // the kernel's random source
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
    token += word;
  }
  return token;
}

std::string page_script(std::string_view label, std::string_view token) {
  std::string script = kPageScript;
  script.replace(script.find("TOKEN"), 5, js_string(token));
  script.replace(script.find("LABEL"), 5, js_string(label));
  return script;
}

std::optional<std::string_view> call_after_token(std::string_view message, std::string_view token) {
  if (token.empty() || !message.starts_with(token)) return std::nullopt;
  return message.substr(token.size());
}

const char* dispatch_function() {
  return "const [event, ids, payload] = JSON.parse(message);"
         "window.__TARNIX_DISPATCH__(event, ids, JSON.parse(payload));";
}

std::string dispatch_message(const std::string& event, const std::vector<std::uint64_t>& ids,
                             const std::string& payload_json) {
  // Valid UTF-8 whatever the payload holds: the argument crosses as a GVariant string.
  return nlohmann::json::array({event, ids, payload_json})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_our_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) &&
         uri[kPageOrigin.size()] == '/';
}

}  // namespace tarnix::shell::gtk
