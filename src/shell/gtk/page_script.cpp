#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_parts.h"

namespace tarnix::shell::gtk {
namespace {

// Replies come back as JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
constexpr const char* kPageScript = R"js((() => {
  const bridge = window.webkit.messageHandlers.tarnix;
  const listeners = new Map();
  async function invoke(command, args = {}) {
    const reply = JSON.parse(await bridge.postMessage(JSON.stringify({ cmd: command, args })));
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

std::string page_script(std::string_view label) {
  std::string script = kPageScript;
  script.replace(script.find("LABEL"), 5, js_string(label));
  return script;
}

std::string dispatch_script(const std::string& event, const std::vector<std::uint64_t>& ids,
                            const std::string& payload_json) {
  std::string list;
  for (std::uint64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  return "window.__TARNIX_DISPATCH__(" + js_string(event) + ",[" + list + "],JSON.parse(" +
         js_string(payload_json) + "))";
}

bool is_our_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) &&
         uri[kPageOrigin.size()] == '/';
}

}  // namespace tarnix::shell::gtk
