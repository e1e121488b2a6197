// The page-to-native bridge: page calls to the shell's own operations (listening for events)
// or to the application's command handler, and events to the pages that listen for them.

#include "shell/app_core.h"
#include "shell/page_trace.h"

namespace tarnix::shell {
namespace {

constexpr std::string_view kShellPrefix = "shell:";

}  // namespace

void AppCore::page_message(const std::string& label, bool our_origin, std::string_view text,
                           Reply reply) {
  if (!our_origin) {
    reply.reject("the bridge answers only the application's own pages");
    return;
  }
  auto parsed = state::parse_json_text(text, state::DuplicateKeys::LastWins);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
      !(*parsed)["cmd"].is_string()) {
    reply.reject("malformed page call");
    return;
  }
  Json& message = *parsed;
  std::string name = message["cmd"];
  Json args = Json::object();
  if (message.contains("args") && message["args"].is_object()) args = std::move(message["args"]);
  trace_page_call(label, name, args);
  if (name.starts_with(kShellPrefix)) {
    shell_operation(label, name.substr(kShellPrefix.size()), args, reply);
    return;
  }
  bool handled = invoke && invoke(app(), PageCommand{name, std::move(args), label, reply});
  if (!handled) reply.reject("Command " + name + " not found");
}

void AppCore::page_gone(const std::string& label) {
  listeners.erase(label);
  reloaded_pages.erase(label);
}

void AppCore::shell_operation(const std::string& label, const std::string& op, const Json& args,
                              const Reply& reply) {
  if (!context_.capabilities.allows(label, true, op)) {
    reply.reject("shell operation " + op + " is not allowed in window " + label);
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (op == "event.listen") {
    auto event = text_arg("event");
    auto scope = text_arg("scope");
    if (!event || !scope || (*scope != "any" && *scope != "window")) {
      reply.reject("event.listen needs an event name and the scope any or window");
      return;
    }
    std::uint64_t id = next_listener_id++;
    listeners[label].push_back({id, *event, *scope == "any"});
    reply.resolve(id);
    // After the answer, so that what the handler sends finds the page's listener in place.
    if (reloaded_pages.contains(label) && run_handler) {
      RunEvent listens{RunEvent::Kind::PageListensAgain, std::nullopt};
      listens.window = label;
      listens.event = *event;
      run_handler(app(), listens);
    }
  } else if (op == "event.unlisten") {
    auto id = args.find("id");
    if (id != args.end() && id->is_number_unsigned()) {
      std::erase_if(listeners[label],
                    [&](const Listener& l) { return l.id == id->get<std::uint64_t>(); });
    }
    reply.resolve(nullptr);
  } else {
    // Pages only call commands and listen: events come from the native side alone, so a
    // page can never send one (a forged "start-recording", say) to another window.
    reply.reject("shell operation " + op + " is not available");
  }
}

void AppCore::deliver(const std::optional<std::string>& target, const std::string& event,
                      const std::string& payload_json) {
  trace_event(target ? *target : "*", event, payload_json);
  // A page's listeners run inside the backend's call and may close windows or listen anew:
  // who gets the event is settled first, then each is called.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> recipients;
  for (const auto& [label, list] : listeners) {
    std::vector<std::uint64_t> ids;
    for (const Listener& l : list) {
      if (l.event == event && (l.any_window || !target || *target == label)) {
        ids.push_back(l.id);
      }
    }
    if (!ids.empty()) recipients.emplace_back(label, std::move(ids));
  }
  for (const auto& [label, ids] : recipients) {
    if (listeners.contains(label)) backend->deliver_event(label, event, ids, payload_json);
  }
}

bool AppCore::emit(std::optional<std::string> target, std::string_view event, std::string payload) {
  return run_or_post([self = shared_from_this(), target = std::move(target),
                      event = std::string(event),
                      payload = std::move(payload)] { self->deliver(target, event, payload); });
}

}  // namespace tarnix::shell
