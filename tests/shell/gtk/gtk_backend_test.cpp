// The GTK backend for real: a page in a WebKit web view served from our scheme talks to the
// native side through the bridge, receives events for its window, and a page of another
// origin cannot reach the bridge. Runs under with-display.sh.

#include "shell/gtk/gtk_backend.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "foreign_site.h"
#include "other_client.h"
#include "shell/desktop_entry.h"
#include "shell/gtk/gtk_parts.h"
#include "test_context.h"

namespace tarnix::shell {

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.has_value()) << backend.error();
    Builder builder(std::move(*backend), *runtime_);
    builder.launch_at_login(LaunchMode::LaunchAgent, {"--hidden"});
    builder.invoke_handler([this](const App& app, PageCommand c) { return handle(app, c); });
    auto app = builder.build(test_context(policy()));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
  }
  void TearDown() override {
    if (app_) app_->shutdown();
  }

  // Runs the loop until the test quits it, or fails after a generous limit.
  std::optional<int> run(std::function<void(const App&)> on_ready) {
    g_timeout_add_seconds(
        60,
        [](gpointer self) -> gboolean {
          auto* t = static_cast<GtkBackendTest*>(self);
          ADD_FAILURE() << "timed out; reports so far: " << t->reports_.dump();
          t->app_->exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    return app_->run([on_ready](const App& app, const RunEvent& e) {
      if (e.kind == RunEvent::Kind::Ready) on_ready(app);
    });
  }

  virtual bool handle(const App& app, PageCommand& c) {
    if (c.name == "echo") {
      c.reply.resolve(c.args);
    } else if (c.name == "fail") {
      c.reply.reject("it failed");
    } else if (c.name == "done") {
      c.reply.resolve(nullptr);
      app.exit(0);
    } else if (c.name == "report") {
      c.reply.resolve(nullptr);
      c.args["window"] = c.window_label;
      reports_.push_back(c.args);
      on_report(app, c.args);
    } else {
      return false;
    }
    return true;
  }
  virtual void on_report(const App&, const Json&) {}
  virtual const char* policy() const { return kOurPolicy; }
  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    for (const Json& r : reports_) out.push_back(r["what"]);
    return out;
  }

  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create(1, 1);
  std::optional<App> app_;
  Json reports_ = Json::array();
};

class BridgeInWebView : public GtkBackendTest {
 protected:
  // What a script written around the payload would get wrong: quotes, backslashes, the line
  // separators JavaScript once took for line ends, a closing script tag, text beyond the BMP.
  static Json to_window_payload() {
    return Json{{"x", 2}, {"text", "\"'\\ \u2028\u2029 </script> \U0001F4CC \n${x}`"}};
  }
  void on_report(const App& app, const Json& r) override {
    const std::string what = r.value("what", "");
    if (what == "ready") {
      app.emit_to("elsewhere", "elsewhere", 1);  // not this page's window
      app.emit_to("bridge", "to-window", to_window_payload());
    } else if (what == "window-event") {
      app.emit("try-foreign", site_.base());
    } else if (what == "foreign-tried") {
      app.exit(0);
    }
  }
  tarnix::testing::ForeignSite site_{"/evil.html", TARNIX_EVIL_PAGE};
};

TEST_F(BridgeInWebView, PageCallsCommandsGetsEventsAndForeignPagesStayOut) {
  auto code = run([](const App& app) {
    auto w = app.build_window({.label = "bridge",
                               .page = "bridge.html",
                               .title = "Bridge",
                               .inner_size = LogicalSize{400, 300}});
    ASSERT_TRUE(w.has_value()) << w.error();
  });
  EXPECT_EQ(code, 0);

  std::vector<std::string> order;
  for (const Json& r : reports_) order.push_back(r["what"]);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "window-event", "foreign-tried"}));
  ASSERT_GE(reports_.size(), 3u);
  const Json& ready = reports_[0];
  EXPECT_EQ(ready["window"], "bridge");
  EXPECT_EQ(ready["label"], "bridge");
  EXPECT_EQ(ready["reply"], (Json{{"n", 1}, {"text", "h\u00e9"}}));
  EXPECT_EQ(ready["failure"], "it failed");
  EXPECT_EQ(ready["missing"], "Command nope not found");
  EXPECT_EQ(ready["refused"], "shell operation window.maximize is not allowed in window bridge");
  EXPECT_EQ(reports_[1]["payload"], to_window_payload());
  EXPECT_TRUE(reports_[2]["href"].get<std::string>().starts_with("tarnix://localhost/"));
  EXPECT_EQ(site_.requests(), 0) << "nothing of another origin was loaded";
}

// A window asked for while the tray icon is still settling (here the bus has yet to say that
// no StatusNotifier watcher runs) is there at once, takes the calls made on it meanwhile, and
// gets its page once the tray is settled.
class BridgeBeforeTheTray : public BridgeInWebView {
 protected:
  void on_report(const App& app, const Json& r) override {
    if (r.value("what", "") == "ready") size_at_ready_ = app.window("bridge")->inner_size();
    BridgeInWebView::on_report(app, r);
  }
  std::optional<LogicalSize> size_at_ready_;
};

TEST_F(BridgeBeforeTheTray, ItsWindowWaitsForItsPageAndKeepsWhatWasAskedOfIt) {
  auto code = run([](const App& app) {
    auto tray = app.create_tray({.id = "main",
                                 .icon = Image{1, 1, std::vector<std::uint8_t>(4, 255)},
                                 .menu = {{{MenuItem::Kind::Item, "quit", "Quit", ""}}}});
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto w = app.build_window({.label = "bridge",
                               .page = "bridge.html",
                               .title = "Bridge",
                               .resizable = false});
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"bridge"});
    EXPECT_TRUE(w->is_visible());
    EXPECT_EQ(w->title(), "Bridge");
    EXPECT_TRUE(w->set_content_size({320, 240}));
    EXPECT_TRUE(w->set_focus());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported(), (std::vector<std::string>{"ready", "window-event", "foreign-tried"}));
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_[1]["payload"], to_window_payload());
  ASSERT_TRUE(size_at_ready_);
  EXPECT_EQ(size_at_ready_->width, 320);
  EXPECT_EQ(size_at_ready_->height, 240);
}

// Under a policy that lets any frame load, pages of another origin are framed: the loopback
// site's page by its address (our navigation policy keeps it out), and a sandboxed frame,
// whose origin is its own, running a script that tries the bridge. That frame reaches the
// view's message handler, but its messages never reach a command: only our top frame holds
// the bridge's token.
class ForeignFrame : public GtkBackendTest {
 protected:
  const char* policy() const override { return "default-src 'self'; frame-src *"; }
  void on_report(const App& app, const Json& r) override {
    const std::string what = r.value("what", "");
    if (what == "ready")
      app.emit("open-frames",
               {{"site", site_.base()},
                {"page", "<script src=\"tarnix://localhost/evil-frame.js\"></script>"}});
    if (what == "frames-opened") app.exit(0);
  }
  tarnix::testing::ForeignSite site_{"/evil.html", TARNIX_EVIL_PAGE};
};

TEST_F(ForeignFrame, ItsMessagesAreRefusedThoughTheViewShowsOurPage) {
  auto code = run([](const App& app) {
    ASSERT_TRUE(app.build_window({.label = "frames", .page = "frames.html"}).has_value());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported(), (std::vector<std::string>{"ready", "frames-opened"}));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(site_.requests(), 0) << "a frame of another address was loaded";
  // The framed page ran and saw the handler: the refusal is the bridge's own.
  EXPECT_EQ(reports_[1]["evil"], (Json{{"evilRan", true}, {"sawHandler", true}}));
}

class NulInAMessage : public GtkBackendTest {};

TEST_F(NulInAMessage, TheWholeMessageIsAMalformedCall) {
  auto code = run([](const App& app) {
    ASSERT_TRUE(app.build_window({.label = "nul", .page = "nul.html"}).has_value());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported(), std::vector<std::string>{"nul-refused"});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0]["error"], "malformed page call");
}

class PagesAreServedWithTheirPolicy : public GtkBackendTest {};

TEST_F(PagesAreServedWithTheirPolicy, HashedScriptsRunAndInlineHandlersDoNot) {
  // inline.html has an inline script (hashed into its policy) and an onload attribute.
  auto code = run([](const App& app) {
    ASSERT_TRUE(app.build_window({.label = "inline", .page = "inline.html"}).has_value());
  });
  EXPECT_EQ(code, 0);
  std::vector<std::string> order;
  for (const Json& r : reports_) order.push_back(r["what"]);
  EXPECT_EQ(order, (std::vector<std::string>{"inline-ran", "module-ran"}));
}

// Each image is written once, a template with its symbolic form beside it; the images the
// icon will show later are there before it is first drawn.
TEST(GtkTray, WritesEachImageOnceAndTheLaterOnesBeforeTheIcon) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.has_value());
  auto rt = runtime::Runtime::create(1, 1);
  auto app = Builder(std::move(*backend), *rt).build(test_context());
  ASSERT_TRUE(app.has_value());
  Image a{2, 2, std::vector<std::uint8_t>(16, 0)};
  Image b = a, c = a;
  b.rgba[3] = 255;
  c.rgba[7] = 255;
  auto tray = app->create_tray({.id = "main",
                                .icon = a,
                                .icon_as_template = true,
                                .tooltip = "Tarnix",
                                .menu = {{{MenuItem::Kind::Item, "quit", "Quit", "CmdOrCtrl+Q"}}},
                                .later_icons = {b}});
  ASSERT_TRUE(tray.has_value()) << tray.error();
  const fs::path dir =
      fs::path(g_get_user_runtime_dir()) / ("tarnix-" + std::to_string(getpid())) / "tray-main";
  auto files = [&] {
    std::multiset<std::string> kinds;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      kinds.insert(name.ends_with("-symbolic.svg") ? "svg" : entry.path().extension().string());
    }
    return kinds;
  };
  EXPECT_EQ(files(), (std::multiset<std::string>{".png", ".png", "svg", "svg"}));
  EXPECT_TRUE(tray->set_icon(b, true));
  EXPECT_TRUE(tray->set_icon(a, true));
  EXPECT_EQ(files().size(), 4u);
  EXPECT_TRUE(tray->set_icon(c, true));
  EXPECT_TRUE(tray->set_icon(b, true));
  EXPECT_EQ(files().size(), 6u);
  EXPECT_TRUE(tray->set_menu({}));
  app->shutdown();
}

// The X11 hotkey service of a real application, while another program holds Alt+F5 on its
// own connection.
class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other_.connected());
    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.has_value());
    auto built = Builder(std::move(*backend), *rt_).global_hotkeys().build(test_context());
    ASSERT_TRUE(built.has_value());
    app_.emplace(*built);
  }
  void TearDown() override {
    if (app_) app_->shutdown();
  }

  OtherClient other_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(1, 1);
  std::optional<App> app_;
};

TEST_F(X11Hotkeys, GrabbedCombinationsReportPressAndRelease) {
  const App& app = *app_;
  GlobalHotkeys& hotkeys = app.global_hotkeys();

  std::vector<std::string> seen;
  const Shortcut combo{"KeyK", Shortcut::kControl | Shortcut::kShift};
  ASSERT_TRUE(hotkeys.register_shortcut(combo, [&](const Shortcut& s, KeyState state) {
    EXPECT_TRUE(app.on_main_thread());
    seen.push_back(s.code + (state == KeyState::Pressed ? " down" : " up"));
    if (state == KeyState::Released) app.exit(0);
  }));
  EXPECT_TRUE(hotkeys.is_registered(combo));
  EXPECT_FALSE(hotkeys.register_shortcut(combo, nullptr).has_value()) << "ours already";
  ::testing::internal::CaptureStderr();
  auto taken = hotkeys.register_shortcut({"F5", Shortcut::kAlt}, nullptr);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "hotkey already taken by another program");
  EXPECT_FALSE(hotkeys.register_shortcut({"F5", Shortcut::kAlt}, nullptr).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarnix: Alt+F5 is held by another program; its hotkey does nothing\n")
      << "said once, at the first registration";
  EXPECT_FALSE(hotkeys.register_shortcut({"NoSuchKey", 0}, nullptr).has_value());

  g_timeout_add_seconds(
      30,
      [](gpointer a) -> gboolean {
        ADD_FAILURE() << "no hotkey event";
        static_cast<const App*>(a)->exit(99);
        return G_SOURCE_REMOVE;
      },
      const_cast<App*>(&app));
  auto code = app.run([](const App&, const RunEvent& e) {
    if (e.kind != RunEvent::Kind::Ready) return;
    const char* argv[] = {"xdotool", "key", "ctrl+shift+k", nullptr};
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, nullptr, &error));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"KeyK down", "KeyK up"}));
  EXPECT_TRUE(hotkeys.unregister_all().has_value());
  EXPECT_FALSE(hotkeys.is_registered(combo));
}

// The settings window pauses the hotkeys while it has the focus, so a combination recorded
// there is grabbed only when the focus leaves: a grab another program holds is said then.
TEST_F(X11Hotkeys, ACombinationHeldElsewhereIsSaidWhenThePauseEnds) {
  GlobalHotkeys& hotkeys = app_->global_hotkeys();

  ::testing::internal::CaptureStderr();
  hotkeys.set_paused(true);
  EXPECT_TRUE(hotkeys.register_shortcut({"F5", Shortcut::kAlt}, nullptr).has_value());
  EXPECT_TRUE(hotkeys.register_shortcut({"KeyT", Shortcut::kControl | Shortcut::kAlt}, nullptr));
  hotkeys.set_paused(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarnix: Alt+F5 is held by another program; its hotkey does nothing\n");
  EXPECT_FALSE(hotkeys.is_registered({"F5", Shortcut::kAlt}));
  EXPECT_TRUE(hotkeys.is_registered({"KeyT", Shortcut::kControl | Shortcut::kAlt}));
  EXPECT_TRUE(hotkeys.unregister_all().has_value());
}

// The first run restarts: the loop ends with 0 marked for a restart, and start_again starts
// the program from its executable, with the same arguments; it sees the mark left in the
// environment and ends the test.
TEST(GtkRestart, StartsTheProgramAgainFromItsExecutable) {
  const bool second_run = g_getenv("TARNIX_TEST_RESTARTED") != nullptr;
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.has_value());
  auto rt = runtime::Runtime::create(1, 1);
  const App app = *Builder(std::move(*backend), *rt).build(test_context());
  auto code = app.run([second_run](const App& a, const RunEvent& e) {
    if (e.kind != RunEvent::Kind::Ready) return;
    ASSERT_TRUE(a.build_window({.label = "w", .page = "bridge.html"}).has_value());
    if (second_run) {
      a.exit(0);
    } else {
      g_setenv("TARNIX_TEST_RESTARTED", "1", TRUE);
      a.restart();
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(app.restart_requested(), !second_run);
  app.shutdown();
  if (!second_run) {
    app.start_again();
    ADD_FAILURE() << "start_again returned instead of starting the program again";
  }
}

TEST(XdgAutostart, EnablesAndDisablesTheEntry) {
  auto login = gtk::make_xdg_autostart("tarnix", {"--hidden"});
  const fs::path entry = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "tarnix.desktop";
  EXPECT_EQ(*login->is_enabled(), false);
  EXPECT_TRUE(login->disable().has_value()) << "disabling what is not there succeeds";
  ASSERT_TRUE(login->enable().has_value());
  EXPECT_EQ(*login->is_enabled(), true);
  // The entry of the shared writer, whose reading back the desktop entry tests check.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry), desktop_entry(DesktopEntryUse::Autostart, {exe, "--hidden"}));
  ASSERT_TRUE(login->disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(*login->is_enabled(), false);
}

}  // namespace
}  // namespace tarnix::shell
