// The page-to-native bridge: commands with their replies, the shell's own operations under
// the capability list, and events by scope.

#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"
#include "state/json_text.h"
#include "state/testing/hostile_json.h"

namespace tarnix::shell {
namespace {

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.emplace(make_headless_app(*rt_, [this](Builder& b) {
      // One handler serves every command that is not a shell operation. It logs each call as
      // window:name:args, answers echo with its args, rejects fail, answers later from another
      // thread, and returns false for any other name, which the bridge reports as not found.
      b.invoke_handler([this](const App&, PageCommand command) {
        calls_.push_back(command.window_label + ":" + command.name + ":" + command.args.dump());
        if (command.name == "echo") {
          command.reply.resolve(command.args);
        } else if (command.name == "fail") {
          command.reply.reject("it failed");
        } else if (command.name == "later") {
          later_ = std::thread([reply = command.reply] { reply.resolve("done"); });
        } else {
          return false;
        }
        return true;
      });
    }));
    // Builds the three windows the tests call from; their build results are not checked.
    for (const char* label : {"settings", "overlay-0", "overlay-1"}) {
      h_->app.build_window({.label = label, .page = "x.html"});
    }
  }
  void TearDown() override {
    // Joins the reply thread before the app it answers into is shut down.
    if (later_.joinable()) later_.join();
    h_->app.shutdown();
  }

  std::shared_ptr<HeadlessBackend::PageReply> call(const std::string& label,
                                                   const std::string& command, Json args = {}) {
    // Missing arguments, which are null, are sent as an empty object, so calls log as
    // "overlay-1:fail:{}".
    return h_->backend->page_invoke(label, command, args.is_null() ? Json::object() : args);
  }
  std::uint64_t listen(const std::string& label, const std::string& event,
                       const std::string& scope) {
    // Subscribes through the shell's own operation and returns the listener id from the reply;
    // deliveries name listeners by these ids.
    auto r = call(label, "shell:event.listen", {{"event", event}, {"scope", scope}});
    EXPECT_TRUE(r->ok) << r->error;
    return r->value.get<std::uint64_t>();
  }
  // The deliveries as "label:event:ids:payload".
  std::vector<std::string> deliveries() {
    std::vector<std::string> out;
    for (const auto& d : h_->backend->delivered_events()) {
      std::string ids;
      // Ids are joined with commas, so one delivery may name several listeners of the same page.
      for (auto id : d.listener_ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      out.push_back(d.label + ":" + d.event + ":" + ids + ":" + d.payload.dump());
    }
    // Clearing makes each call return only what arrived since the previous one.
    h_->backend->clear_delivered_events();
    return out;
  }

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::optional<HeadlessApp> h_;
  std::vector<std::string> calls_;
  std::thread later_;
};

TEST_F(Bridge, CommandsReachTheHandlerWithTheirWindowAndAnswer) {
  auto ok = call("settings", "echo", {{"a", 1}});
  EXPECT_TRUE(ok->answered && ok->ok);
  EXPECT_EQ(ok->value, (Json{{"a", 1}}));
  auto failed = call("overlay-1", "fail");
  EXPECT_TRUE(failed->answered);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->error, "it failed");
  EXPECT_EQ(calls_, (std::vector<std::string>{"settings:echo:{\"a\":1}", "overlay-1:fail:{}"}));
}

TEST_F(Bridge, ARepliesFromAnotherThreadArriveOnTheMainThread) {
  auto reply = call("settings", "later");
  later_.join();
  // The thread has resolved the reply, but the answer reaches the page only when the main queue
  // runs.
  EXPECT_FALSE(reply->answered);
  h_->backend->run_main_tasks();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, "done");
}

TEST_F(Bridge, UnknownCommandsAreRejectedByName) {
  // Names match exactly: a different case or a trailing space makes a command unknown.
  for (const char* name : {"Echo", "echo ", "getSettings"}) {
    auto r = call("settings", name);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, std::string("Command ") + name + " not found");
  }
}

TEST_F(Bridge, PagesOfAnotherOriginAreRefusedBeforeAnythingRuns) {
  // our_origin false: both a command and a shell operation are refused, and the handler never sees
  // either.
  auto r = h_->backend->page_invoke("settings", "echo", Json::object(), /*our_origin=*/false);
  EXPECT_FALSE(r->ok);
  auto l = h_->backend->page_invoke("settings", "shell:event.listen",
                                    {{"event", "x"}, {"scope", "any"}}, false);
  EXPECT_FALSE(l->ok);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Bridge, ShellOperationsOutsideTheCapabilityListAreRefused) {
  auto r = call("overlay-0", "shell:window.maximize");
  EXPECT_EQ(r->error, "shell operation window.maximize is not allowed in window overlay-0");
  // An operation the list permits can still be refused, with a different message, as not
  // available.
  auto granted = call("overlay-0", "shell:window.is_visible");
  EXPECT_EQ(granted->error, "shell operation window.is_visible is not available");
  EXPECT_TRUE(calls_.empty()) << "shell operations never reach the application's handler";
}

TEST_F(Bridge, EventsReachListenersByScope) {
  auto any = listen("settings", "update", "any");
  auto own0 = listen("overlay-0", "update", "window");
  auto own1 = listen("overlay-1", "update", "window");
  listen("overlay-1", "other", "window");

  // emit_to overlay-1 reaches overlay-1's window-scoped listener and the any-scoped listener in
  // settings, but not overlay-0's window-scoped one.
  h_->app.emit_to("overlay-1", "update", {{"n", 1}});
  EXPECT_EQ(deliveries(),
            (std::vector<std::string>{"overlay-1:update:" + std::to_string(own1) + ":{\"n\":1}",
                                      "settings:update:" + std::to_string(any) + ":{\"n\":1}"}));

  // An untargeted emit reaches every window's update listener; overlay-1's listener for "other"
  // gets nothing.
  h_->app.emit("update", nullptr);
  EXPECT_EQ(deliveries(),
            (std::vector<std::string>{"overlay-0:update:" + std::to_string(own0) + ":null",
                                      "overlay-1:update:" + std::to_string(own1) + ":null",
                                      "settings:update:" + std::to_string(any) + ":null"}));

  h_->app.emit_to("settings", "update", 2);
  EXPECT_EQ(deliveries(),
            std::vector<std::string>{"settings:update:" + std::to_string(any) + ":2"});

  // emit_json_to sends ready-made JSON text as the payload.
  h_->app.emit_json_to("settings", "update", "[1,{\"a\":null}]");
  EXPECT_EQ(deliveries(), std::vector<std::string>{"settings:update:" + std::to_string(any) +
                                                   ":[1,{\"a\":null}]"});
}

TEST_F(Bridge, UnlistenAndAGonePageEndSubscriptions) {
  auto id = listen("overlay-0", "update", "window");
  listen("overlay-1", "update", "window");
  // One subscription ends by unlisten with its id and the other by closing its window, so the emit
  // finds no listener.
  EXPECT_TRUE(call("overlay-0", "shell:event.unlisten", {{"event", "update"}, {"id", id}})->ok);
  h_->backend->close_window_as_user("overlay-1");
  h_->app.emit("update", 1);
  EXPECT_TRUE(deliveries().empty());
}

// A delivery runs the page's code, which may close windows and listen anew: the event still
// reaches the pages that listened when it was sent, once each, and no page that went.
TEST_F(Bridge, WindowsClosedAndListenersAddedDuringADeliveryLeaveItWhole) {
  listen("overlay-0", "update", "any");
  listen("overlay-1", "update", "any");
  listen("settings", "update", "any");
  bool first = true;
  h_->backend->on_delivery([&](const HeadlessBackend::DeliveredEvent& d) {
    // std::exchange returns the old value and clears first, so the hook acts on the first delivery
    // only: it closes that delivery's window and overlay-1, and adds a listener in settings.
    if (!std::exchange(first, false)) return;
    h_->backend->close_window_as_user(d.label);
    h_->backend->close_window_as_user("overlay-1");
    listen("settings", "update", "any");
  });
  h_->app.emit("update", 1);
  h_->backend->on_delivery(nullptr);
  std::vector<std::string> labels;
  for (const auto& d : h_->backend->delivered_events()) labels.push_back(d.label);
  // overlay-0 still counts, having received the event before it closed; closed overlay-1 is
  // skipped; settings receives it once, not again for the listener added during the delivery.
  EXPECT_EQ(labels, (std::vector<std::string>{"overlay-0", "settings"}));
}

// Pages only invoke and listen: a page cannot send the recorder's events to the overlay.
TEST_F(Bridge, PagesCannotEmitEvents) {
  listen("overlay-0", "start-recording", "any");
  struct Case {
    const char* op;
    Json args;
  };
  const std::vector<Case> cases{
      {"event.emit_to", {{"target", "overlay-0"}, {"event", "start-recording"}}},
      {"event.emit", {{"event", "start-recording"}, {"payload", nullptr}}},
  };
  for (const Case& c : cases) {
    // Both emit operations are refused as not available, even from the settings window.
    auto r = call("settings", std::string("shell:") + c.op, c.args);
    EXPECT_TRUE(r->answered);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, std::string("shell operation ") + c.op + " is not available");
  }
  // Running the main queue shows that no delivery was merely queued.
  h_->backend->run_main_tasks();
  EXPECT_TRUE(deliveries().empty());
}

TEST_F(Bridge, EventsFromAnotherThreadAreDeliveredOnTheMainThread) {
  listen("settings", "tick", "any");
  // emit from another thread returns true but only queues the event; delivery happens when
  // run_main_tasks runs on this thread.
  std::thread([this] { EXPECT_TRUE(h_->app.emit("tick", 1)); }).join();
  EXPECT_TRUE(deliveries().empty());
  h_->backend->run_main_tasks();
  EXPECT_EQ(deliveries().size(), 1u);
}

// A page message nested 100,000 levels deep, or with more text after a NUL byte, is a
// malformed call: rejected before anything runs, without a crash.
TEST_F(Bridge, DeepOrNulTerminatedMessagesAreMalformedCalls) {
  using testkit::kDeep;
  using testkit::nested;
  using testkit::Nesting;
  listen("overlay-0", "ping", "any");
  std::vector<std::string> messages;
  for (const Nesting kind : {Nesting::Arrays, Nesting::Objects}) {
    const std::string deep = nested(kDeep, kind);
    // Each deep value is tried as the args, under an unknown top-level key, as a shell emit
    // payload and as the whole message, once with arrays and once with objects.
    messages.push_back(R"({"cmd":"echo","args":{"settings":)" + deep + "}}");
    messages.push_back(R"({"cmd":"echo","args":{"id":"x"},"extra":)" + deep + "}");
    messages.push_back(R"({"cmd":"shell:event.emit","args":{"event":"ping","payload":)" + deep +
                       "}}");
    messages.push_back(deep);
  }
  // The last message is a valid echo call with extra text after it, built by with_nul.
  messages.push_back(testkit::with_nul(R"({"cmd":"echo","args":{}})", "junk"));
  for (const std::string& message : messages) {
    const auto reply = h_->backend->page_message("settings", message);
    EXPECT_TRUE(reply->answered);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "malformed page call");
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(deliveries().empty());

  // Within the bound, arguments reach the command whole.
  const std::string deepest = nested(state::kMaxJsonNesting - 2);
  const auto reply =
      h_->backend->page_message("settings", R"({"cmd":"echo","args":{"a":)" + deepest + "}}");
  ASSERT_TRUE(reply->ok) << reply->error;
  EXPECT_EQ(reply->value, Json::parse(R"({"a":)" + deepest + "}"));
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(Bridge, EventsWriteFloatsInPlainDecimal) {
  listen("overlay-0", "ping", "any");
  // 1e16 must come out as 10000000000000000.0 and 1e-05 as 0.00001: no exponent form, and whole
  // numbers keep a .0.
  h_->app.emit("ping", {1e16, 100000.0, 1e-05});
  h_->app.emit("ping", 0.0001);
  const auto events = h_->backend->delivered_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_text, "[10000000000000000.0,100000.0,0.00001]");
  EXPECT_EQ(events[1].payload_text, "0.0001");
}

}  // namespace
}  // namespace tarnix::shell
