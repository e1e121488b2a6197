// The tray icon as real panels draw it, read back from the screen: xfce4-panel's status tray
// as a StatusNotifier host, and as an X tray (the panel on a bus of its own, so the icon falls
// back to XEmbed), dark as Debian sets it up and light; and trayer, an X tray only. Each strip
// read is kept beside the test as tray-<panel>.png.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_backend.h"
#include "test_context.h"
#include "tray/tray.h"

namespace tarnix::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rgb = std::array<int, 3>;

constexpr int kStripWidth = 320;
constexpr int kStripHeight = 26;

// A panel started for the test, in a process group of its own, ended with it.
class Panel {
 public:
  explicit Panel(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    g_spawn_async(
        nullptr, args.data(), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                    G_SPAWN_STDERR_TO_DEV_NULL),
        [](gpointer) { setpgid(0, 0); }, nullptr, &pid_, &error);
    if (error) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
      g_error_free(error);
      pid_ = 0;
    }
  }
  ~Panel() {
    if (!pid_) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

 private:
  GPid pid_ = 0;
};

// Debian's own panel set-up, cut to the status tray along the top edge.
void write_xfce_panel_config(bool dark) {
  const fs::path dir = fs::path(g_get_user_config_dir()) / "xfce4/xfconf/xfce-perchannel-xml";
  fs::create_directories(dir);
  std::ofstream(dir / "xfce4-panel.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<channel name=\"xfce4-panel\" version=\"1.0\">\n"
         "  <property name=\"configver\" type=\"int\" value=\"2\"/>\n"
         "  <property name=\"panels\" type=\"array\">\n"
         "    <value type=\"int\" value=\"1\"/>\n"
         "    <property name=\"dark-mode\" type=\"bool\" value=\""
      << (dark ? "true" : "false")
      << "\"/>\n"
         "    <property name=\"panel-1\" type=\"empty\">\n"
         "      <property name=\"position\" type=\"string\" value=\"p=6;x=0;y=0\"/>\n"
         "      <property name=\"length\" type=\"uint\" value=\"100\"/>\n"
         "      <property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
         "      <property name=\"icon-size\" type=\"uint\" value=\"16\"/>\n"
         "      <property name=\"size\" type=\"uint\" value=\"26\"/>\n"
         "      <property name=\"plugin-ids\" type=\"array\">\n"
         "        <value type=\"int\" value=\"1\"/>\n"
         "      </property>\n"
         "    </property>\n"
         "  </property>\n"
         "  <property name=\"plugins\" type=\"empty\">\n"
         "    <property name=\"plugin-1\" type=\"string\" value=\"systray\"/>\n"
         "  </property>\n"
         "</channel>\n";
}

// The top strip of the screen, where the panels sit.
struct Strip {
  std::vector<Rgb> px;
  GdkPixbuf* pixbuf = nullptr;
  Strip() = default;
  Strip(Strip&& o) noexcept : px(std::move(o.px)), pixbuf(std::exchange(o.pixbuf, nullptr)) {}
  Strip& operator=(Strip&& o) noexcept {
    std::swap(px, o.px);
    std::swap(pixbuf, o.pixbuf);
    return *this;
  }
  ~Strip() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

Strip read_strip() {
  Strip s;
  s.pixbuf =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kStripWidth, kStripHeight);
  if (!s.pixbuf) return s;
  const int n = gdk_pixbuf_get_n_channels(s.pixbuf), stride = gdk_pixbuf_get_rowstride(s.pixbuf);
  const guchar* p = gdk_pixbuf_get_pixels(s.pixbuf);
  for (int y = 0; y < kStripHeight; ++y) {
    for (int x = 0; x < kStripWidth; ++x) {
      const guchar* q = p + y * stride + x * n;
      s.px.push_back({q[0], q[1], q[2]});
    }
  }
  return s;
}

double luminance(const Rgb& c) {
  double l = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double v = c[i] / 255.0;
    l += weight[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return l;
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The glyph on the panel: the panel's colour is the commonest one, the glyph's the one that
// stands out most from it.
struct Reading {
  Rgb panel{};
  Rgb glyph{};
  int glyph_pixels = 0;
  double contrast = 1;
};

Reading read_glyph(const Strip& s) {
  Reading r;
  std::map<Rgb, int> counts;
  for (const Rgb& c : s.px) ++counts[c];
  int most = 0;
  for (const auto& [c, n] : counts) {
    if (n > most) most = n, r.panel = c;
  }
  for (const Rgb& c : s.px) {
    int diff = 0;
    for (int i = 0; i < 3; ++i) diff = std::max(diff, std::abs(c[i] - r.panel[i]));
    if (diff < 24) continue;
    ++r.glyph_pixels;
    if (contrast(c, r.panel) > r.contrast) r.contrast = contrast(c, r.panel), r.glyph = c;
  }
  return r;
}

std::string hex(const Rgb& c) {
  char out[8];
  g_snprintf(out, sizeof out, "#%02x%02x%02x", c[0], c[1], c[2]);
  return out;
}

// Runs the main loop until `done` holds, or for `limit` at most.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Lets the loop run for `time`.
void run_for(std::chrono::milliseconds time) {
  run_until([] { return false; }, time);
}

class TrayOnPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.has_value()) << backend.error();
    auto app = Builder(std::move(*backend), *runtime_).build(test_context());
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
    app_->manage_shared(tray::load_tray_frames());
  }
  void TearDown() override {
    if (app_) app_->shutdown();
  }
  void create_tray() {
    auto menu = tray::build_tray_menu({});
    ASSERT_TRUE(menu.has_value());
    auto made = tray::create_main_tray(*app_, *menu, [](const App&, const std::string&) {});
    ASSERT_TRUE(made.has_value()) << made.error();
  }
  tray::TrayFrames& frames() { return app_->state<tray::TrayFrames>(); }

  // The strip once the icon has been drawn on the panel and has stayed so for a moment.
  Strip drawn_strip(const char* what) {
    Strip last = read_strip();
    int steady = 0;
    const bool drawn = run_until(
        [&] {
          Strip now = read_strip();
          const bool same = now.px == last.px;
          last = std::move(now);
          steady = same && read_glyph(last).glyph_pixels > 20 ? steady + 1 : 0;
          return steady >= 20;  // a second: a tray may draw the icon again, in its own colours
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(drawn) << "no steady icon " << what;
    return last;
  }

  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create(1, 1);
  std::optional<App> app_;
};

struct PanelCase {
  const char* name;
  std::vector<std::string> argv;
  bool dark;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

// The panel, up before the icon comes, as at a login. A panel beside busy tests may take
// long to come.
std::unique_ptr<Panel> start_panel(const PanelCase& panel) {
  if (panel.argv.back() == "--disable-wm-check") write_xfce_panel_config(panel.dark);
  auto running = std::make_unique<Panel>(panel.argv);
  EXPECT_TRUE(run_until(
      [] {
        return read_glyph(read_strip()).panel != Rgb{0, 0, 0};
      },
      std::chrono::seconds(60)))
      << "no panel drawn";
  run_for(std::chrono::milliseconds(500));
  return running;
}

class TrayIsReadableOnThePanel : public TrayOnPanel,
                                 public ::testing::WithParamInterface<PanelCase> {};

TEST_P(TrayIsReadableOnThePanel, TheGlyphStandsOutFromThePanel) {
  const PanelCase& panel = GetParam();
  const auto running = start_panel(panel);
  create_tray();
  Strip strip = drawn_strip(panel.name);
  gdk_pixbuf_save(strip.pixbuf, ("tray-" + std::string(panel.name) + ".png").c_str(), "png",
                  nullptr, nullptr);
  const Reading r = read_glyph(strip);
  RecordProperty("contrast", std::to_string(r.contrast));
  std::cout << panel.name << ": glyph " << hex(r.glyph) << " on " << hex(r.panel) << ", contrast "
            << r.contrast << ":1\n";
  EXPECT_GE(r.contrast, 3.0) << "glyph " << hex(r.glyph) << " on " << hex(r.panel);
  EXPECT_EQ(luminance(r.panel) < 0.2, panel.dark) << "panel " << hex(r.panel);
}

const PanelCase kXfceDark{"xfce-dark-statusnotifier", {"xfce4-panel", "--disable-wm-check"}, true};
const PanelCase kTrayer{"trayer",
                        {"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                         "--width", "320", "--heighttype", "pixel", "--height", "26"},
                        false};

std::string case_name(const ::testing::TestParamInfo<PanelCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) c = g_ascii_isalnum(c) ? c : '_';
  return name;
}

// xfce4-panel on a bus of its own is an X tray to the icon, which finds no StatusNotifier
// watcher on its bus. No window manager runs: the panel is told not to wait for one.
INSTANTIATE_TEST_SUITE_P(
    Panels, TrayIsReadableOnThePanel,
    ::testing::Values(
        kXfceDark,
        PanelCase{"xfce-light-statusnotifier", {"xfce4-panel", "--disable-wm-check"}, false},
        PanelCase{"xfce-dark-xembed",
                  {"dbus-run-session", "--", "xfce4-panel", "--disable-wm-check"},
                  true},
        PanelCase{"xfce-light-xembed",
                  {"dbus-run-session", "--", "xfce4-panel", "--disable-wm-check"},
                  false},
        kTrayer),
    case_name);

// Each frame is drawn the first time it is shown as it is later on, also where only an X
// tray runs: GTK's icon theme, which reads the icons' folder again only every few seconds,
// shows no placeholder for a frame written meanwhile.
class EachFrameOnThePanel : public TrayOnPanel, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(EachFrameOnThePanel, IsDrawnTheFirstTimeItIsShown) {
  const auto running = start_panel(GetParam());
  create_tray();
  const Strip idle = drawn_strip("at idle");
  const std::vector<std::pair<const char*, const Image*>> shown = {
      {"recording", &frames().recording[0]},
      {"processing", &frames().processing[3]},
      {"success", &frames().success},
      {"error", &frames().error}};
  std::vector<Rgb> before = idle.px;
  auto show = [&](const Image& image, const char* what) {
    tray::set_tray_icon(*app_, image);
    EXPECT_TRUE(run_until([&] { return read_strip().px != before; }, std::chrono::seconds(10)))
        << "the icon did not change for " << what;
    Strip drawn = drawn_strip(what);
    before = drawn.px;
    return drawn;
  };
  std::vector<Strip> first;
  for (const auto& [what, image] : shown) first.push_back(show(*image, what));
  // Long after, when the theme has read the folder again.
  run_for(std::chrono::seconds(7));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    show(frames().idle, "at idle again");
    const Strip again = show(*shown[i].second, shown[i].first);
    EXPECT_TRUE(again.px == first[i].px) << shown[i].first << " was first drawn otherwise";
    EXPECT_FALSE(again.px == idle.px) << shown[i].first << " looks as the idle glyph";
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, EachFrameOnThePanel, ::testing::Values(kTrayer, kXfceDark),
                         case_name);

}  // namespace
}  // namespace tarnix::shell
