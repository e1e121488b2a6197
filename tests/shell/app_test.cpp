/*
 * Tests the shell's App over a headless backend and a virtual runtime. Each fixture builds the app
 * in SetUp through make_headless_app, lets subclasses add to the Builder in configure, and shuts
 * the app down in TearDown. The recorder turns run events into strings in run_events_ and can
 * refuse an exit request that carries no code. The tests cover typed managed state, service order,
 * updater endpoints, setup and single-instance order, exits through windows and codes, the
 * main-thread queue, windows, monitors and tray icons.
 */
#include "shell/app.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"
#include "watchdog.h"

namespace tarnix::shell {
namespace {

struct Counter {
  int value;
};
struct Name {
  std::string text;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // configure is virtual and called from SetUp, after construction, so a subclass override takes
    // effect here.
    h_.emplace(make_headless_app(*rt_, [this](Builder& b) { configure(b); }));
  }
  void TearDown() override { h_->app.shutdown(); }
  virtual void configure(Builder&) {}

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::optional<HeadlessApp> h_;
  std::vector<std::string> run_events_;
  // When set, the recorder calls prevent_exit on exit requests that carry no code; it never
  // prevents those with a code.
  bool prevent_exit_ = false;

  RunEventHandler recorder() {
    return [this](const App&, const RunEvent& e) {
      switch (e.kind) {
        case RunEvent::Kind::Ready:
          run_events_.push_back("ready");
          break;
        case RunEvent::Kind::Exit:
          run_events_.push_back("exit");
          break;
        case RunEvent::Kind::ExitRequested:
          // A request with a code records it, as in "exit requested 3"; one without a code is
          // recorded plainly.
          run_events_.push_back(e.exit_code ? "exit requested " + std::to_string(*e.exit_code)
                                            : "exit requested");
          if (prevent_exit_ && !e.exit_code) e.prevent_exit();
          break;
        case RunEvent::Kind::HotkeyWindowFocus:
          run_events_.push_back(e.focused ? "hotkey window focused" : "hotkey window unfocused");
          break;
        case RunEvent::Kind::PageListensAgain:
          // Names the window and the event, as in "page settings listens again for update".
          run_events_.push_back("page " + e.window + " listens again for " + e.event);
          break;
      }
    };
  }
};

TEST_F(AppTest, ManagedStateKeepsTheFirstValueOfEachType) {
  const App& app = h_->app;
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  EXPECT_TRUE(app.manage(Counter{1}));
  EXPECT_TRUE(app.manage(Name{"first"}));
  // A second Counter is refused: manage returns false and the stored value stays 1.
  EXPECT_FALSE(app.manage(Counter{2}));
  EXPECT_EQ(app.state<Counter>().value, 1);
  EXPECT_EQ(app.state<Name>().text, "first");
  // managed_types lists the types in the order they were first managed.
  EXPECT_EQ(app.managed_types(), (std::vector<std::type_index>{typeid(Counter), typeid(Name)}));
  // Values stay where they are: a reference taken once stays valid.
  Counter& counter = app.state<Counter>();
  // Adding another type afterwards must not move the stored Counter.
  app.manage(std::string("more"));
  EXPECT_EQ(&counter, &app.state<Counter>());
}

TEST_F(AppTest, ServicesAreRegisteredInStartUpOrder) {
  EXPECT_EQ(h_->app.service_names(),
            (std::vector<std::string>{"url-opener", "dialogs", "clipboard", "process",
                                      "global-hotkeys", "launch-at-login", "updater"}));
  // The updater is expected to hold exactly this one https endpoint.
  EXPECT_EQ(h_->app.updater().endpoints,
            std::vector<std::string>{"https://updates.invalid/latest.json"});
}

TEST(AppBuild, RefusesAnUpdaterWithoutAnHttpsEndpoint) {
  auto rt = runtime::Runtime::create_virtual();
  AppContext ctx = headless_context();
  // A plain http endpoint makes build return an error instead of an app.
  ctx.config.plugins["updater"]["endpoints"] = {"http://plain.invalid/latest.json"};
  Builder builder(std::make_unique<HeadlessBackend>(), *rt);
  builder.updater();
  auto app = builder.build(std::move(ctx));
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "an updater endpoint must be an https URL");
}

class SetupOrder : public AppTest {
 protected:
  void configure(Builder& b) override {
    // setup returns Done on success; the Counter it manages must be readable after run.
    b.setup([this](const App& app) -> Outcome {
      run_events_.push_back("setup");
      app.manage(Counter{7});
      return Done{};
    });
  }
};

TEST_F(SetupOrder, SetupRunsOnceBeforeReady) {
  // run returns no exit code here: the app keeps running after Ready.
  EXPECT_EQ(h_->app.run(recorder()), std::nullopt);
  EXPECT_EQ(run_events_, (std::vector<std::string>{"setup", "ready"}));
  EXPECT_EQ(h_->app.state<Counter>().value, 7);
}

// One instance per session: the setup hook records "setup", a later start "another start".
class SingleInstance : public SetupOrder {
 protected:
  void configure(Builder& b) override {
    SetupOrder::configure(b);
    // The handler must be called on the main thread; it logs each later start.
    b.single_instance([this](const App& app) {
      EXPECT_TRUE(app.on_main_thread());
      run_events_.push_back("another start");
    });
  }
};

TEST_F(SingleInstance, AStartWhileAnotherRunsEndsWithZeroBeforeSetup) {
  // Both losing claims must end the second app with 0. It shares run_events_ with the fixture, so
  // any setup or Ready it ran would show there.
  for (InstanceClaim claim : {InstanceClaim::Activated, InstanceClaim::AnotherRuns}) {
    AppContext ctx = headless_context();
    ctx.config.identifier = "com.tarnix.test";
    auto second = make_headless_app(
        *rt_, [this](Builder& b) { configure(b); }, ctx);
    second.backend->set_instance_claim(claim);
    EXPECT_EQ(second.app.run(recorder()), 0);
    // The instance is claimed under the configured identifier.
    EXPECT_EQ(second.backend->claimed_instance(), "com.tarnix.test");
    EXPECT_TRUE(run_events_.empty()) << "neither setup nor Ready: nothing of the state is touched";
    EXPECT_TRUE(second.app.managed_types().empty());
    second.app.shutdown();
  }
}

TEST_F(SingleInstance, TheRunningInstanceHearsOfLaterStartsOnlyOnceReady) {
  // A start signalled while the app is still starting is held until Ready; the one after run is
  // heard at once, which gives the two trailing entries.
  h_->backend->start_again();  // while still starting
  EXPECT_EQ(h_->app.run(recorder()), std::nullopt);
  EXPECT_TRUE(h_->backend->claimed_instance().has_value());
  h_->backend->start_again();
  EXPECT_EQ(run_events_,
            (std::vector<std::string>{"setup", "ready", "another start", "another start"}));
}

TEST_F(AppTest, WithoutSingleInstanceNoInstanceIsClaimed) {
  h_->app.run(recorder());
  EXPECT_FALSE(h_->backend->claimed_instance().has_value());
  // Without single_instance, a later start reaches no handler, so only ready is logged.
  h_->backend->start_again();
  EXPECT_EQ(run_events_, std::vector<std::string>{"ready"});
}

TEST(SetupFailure, EndsTheProcessWithTheErrorText) {
  // The statement runs in a death-test child process; the text setup returned must appear in its
  // output as the process ends.
  EXPECT_DEATH(
      {
        auto rt = runtime::Runtime::create_virtual();
        auto h = make_headless_app(*rt, [](Builder& b) {
          b.setup([](const App&) -> Outcome { return unexpected(std::string("tray broke")); });
        });
        h.app.run(nullptr);
      },
      "tray broke");
}

TEST_F(AppTest, ClosingTheLastWindowAsksToExitWithoutACode) {
  // The first close is refused by the recorder, so no exit code is set; with prevent_exit_
  // cleared, closing a rebuilt settings window ends the app with 0.
  prevent_exit_ = true;
  h_->app.run(recorder());
  ASSERT_TRUE(h_->app.build_window({.label = "settings", .page = "settings.html"}).has_value());
  h_->backend->close_window_as_user("settings");
  EXPECT_EQ(run_events_.back(), "exit requested");
  EXPECT_FALSE(h_->backend->exit_code().has_value()) << "refused: the program keeps running";

  prevent_exit_ = false;
  ASSERT_TRUE(h_->app.build_window({.label = "settings", .page = "settings.html"}).has_value());
  h_->backend->close_window_as_user("settings");
  EXPECT_EQ(h_->backend->exit_code(), 0);
}

TEST_F(AppTest, ExitWithACodeEndsTheLoop) {
  h_->app.run(recorder());
  h_->app.exit(3);
  EXPECT_EQ(run_events_.back(), "exit requested 3");
  EXPECT_EQ(h_->backend->exit_code(), 3);
  // post_to_main returns false once the loop has ended.
  EXPECT_FALSE(h_->app.post_to_main([] {})) << "nothing runs after the loop ended";
}

// What a queued task holds may post again as it goes, as the last copy of a handle may.
struct PostsWhenGone {
  // Its destructor records whether a post made from it was refused; it runs when the last copy of
  // the shared pointer, the one held by the queued task, is destroyed.
  HeadlessBackend* backend;
  std::shared_ptr<bool> refused;
  ~PostsWhenGone() { *refused = !backend->post([] {}); }
};

TEST_F(AppTest, EndingTheLoopDropsQueuedTasksWhoseCapturesPostAsTheyGo) {
  const tarnix::testing::Watchdog dog(std::chrono::seconds(30), "ending the loop");
  h_->app.run(recorder());
  auto refused = std::make_shared<bool>(false);
  auto held = std::make_shared<PostsWhenGone>(h_->backend, refused);
  ASSERT_TRUE(h_->app.post_to_main([held] {}));
  // Drops the test's copy, so the queued task's capture becomes the only owner.
  held.reset();
  // Ending the loop drops the queued task; its capture then posts, and that post must be refused.
  // The 30s watchdog bounds the test if this blocks.
  h_->app.exit(0);
  EXPECT_TRUE(*refused) << "the dropped task's post was taken after the loop ended";
}

TEST_F(AppTest, WindowsAreFoundByLabelAndLabelsAreUnique) {
  const App& app = h_->app;
  EXPECT_FALSE(app.window("a").has_value());
  ASSERT_TRUE(app.build_window({.label = "a", .page = "x.html", .title = "A"}).has_value());
  auto again = app.build_window({.label = "a", .page = "x.html"});
  ASSERT_FALSE(again.has_value());
  // A duplicate label is refused with an error that names the label.
  EXPECT_EQ(again.error(), "a window labelled a already exists");
  auto a = app.window("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->title(), "A");
  EXPECT_TRUE(a->set_content_size({300, 200}));
  EXPECT_EQ(a->inner_size(), (LogicalSize{300, 200}));
  // close returns true for an open window; after that the handle's calls return false.
  EXPECT_TRUE(a->close());
  EXPECT_FALSE(a->show()) << "a handle of a closed window does nothing";
}

TEST_F(AppTest, CallsFromAnotherThreadRunOnTheMainThread) {
  h_->app.build_window({.label = "w", .page = "x.html"});
  std::atomic<bool> done = false;
  std::vector<std::string> labels;
  std::thread worker([&] {
    EXPECT_FALSE(h_->app.on_main_thread());
    // Called off the main thread, this is expected to run on the main thread, so the loop below
    // pumps the backend's main tasks until the worker is done.
    labels = h_->app.window_labels();
    done = true;
  });
  while (!done) h_->backend->run_main_tasks();
  worker.join();
  EXPECT_EQ(labels, std::vector<std::string>{"w"});
}

TEST_F(AppTest, MonitorsAndPointerComeFromTheBackend) {
  Monitor second{"B", {1920, 0}, {2880, 1800}, 2.0};
  h_->backend->set_monitors({{"A", {0, 0}, {1920, 1080}, 1.0}, second});
  // The cursor at 2000,10 lies inside monitor B, which starts at x 1920; primary_monitor is still
  // expected to be A.
  h_->backend->set_cursor_position(PhysicalPosition{2000, 10});
  EXPECT_EQ(h_->app.monitors().size(), 2u);
  EXPECT_EQ(h_->app.monitors()[1], second);
  EXPECT_EQ(h_->app.primary_monitor()->name, "A");
  EXPECT_EQ(h_->app.cursor_position(), (PhysicalPosition{2000, 10}));
}

TEST_F(AppTest, TrayIconsAreFoundByIdAndTheirClicksReachTheirHandler) {
  std::vector<std::string> clicks;
  TraySettings settings{.id = "main", .tooltip = "T"};
  settings.on_menu_event = [&](const App&, const std::string& id) { clicks.push_back(id); };
  ASSERT_TRUE(h_->app.create_tray(settings).has_value());
  // A second icon with the same id is refused.
  EXPECT_FALSE(h_->app.create_tray(settings).has_value()) << "one icon per id";
  EXPECT_FALSE(h_->app.tray_by_id("other").has_value());
  ASSERT_TRUE(h_->app.tray_by_id("main")->set_tooltip("U"));
  EXPECT_EQ(h_->backend->tray("main")->tooltip, "U");
  // The click is routed by tray id to that tray's on_menu_event, which receives the item id.
  h_->backend->click_menu_item("main", "quit");
  EXPECT_EQ(clicks, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace tarnix::shell
