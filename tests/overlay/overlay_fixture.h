#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "overlay/overlay_manager.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"

namespace tarnix::overlay {

inline shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height, double scale = 1.0) {
  return {"M", {x, y}, {width, height}, scale};
}

// An application on the headless backend and virtual time with AppState (default settings
// in a fresh folder) and the overlay manager registered, as start-up leaves them. The pages
// of the overlay windows listen for their own events once the windows exist.
class OverlayFixture : public ::testing::Test {
 protected:
  OverlayFixture()
      : dir_(std::filesystem::temp_directory_path() /
             ("tarnix-overlay-" + std::to_string(::getpid()))),
        rt_(runtime::Runtime::create_virtual()),
        h_(shell::make_headless_app(*rt_)) {
    std::filesystem::remove_all(dir_);
    app().run([](const shell::App&, const shell::RunEvent&) {});
    app().manage_shared(
        std::make_shared<app_state::AppState>(dir_, tarnix::testing::closed_api_bases()));
    app().manage_shared(std::make_shared<OverlayManager>(app()));
    backend().run_main_tasks();
  }
  ~OverlayFixture() override {
    overlay().set_hovering(false);
    rt_->run_for(std::chrono::hours(1));  // lets every timer end while the manager exists
    backend().run_main_tasks();           // a queued raise pass holds the application
    app().shutdown();
    std::filesystem::remove_all(dir_);
  }

  const shell::App& app() const { return h_.app; }
  shell::HeadlessBackend& backend() { return *h_.backend; }
  OverlayManager& overlay() { return app().state<OverlayManager>(); }
  app_state::Locked<state::AppSettings>& settings() {
    return app().state<app_state::AppState>().settings;
  }

  // Syncs, runs the posted raise pass, and lets each overlay page listen for its updates.
  void sync() {
    overlay().sync_with_monitors();
    backend().run_main_tasks();
    listen_on_overlay_pages();
  }
  void listen_on_overlay_pages() {
    for (const OverlayWindow& w : overlay().windows()) {
      if (listening_.contains(w.label) || !backend().window(w.label)) continue;
      backend().page_invoke(w.label, "shell:event.listen",
                            {{"event", kOverlayUpdateEvent}, {"scope", "window"}});
      listening_.insert(w.label);
    }
    backend().run_main_tasks();
  }

  // The texts of `event` each window got since the last call, as "label payload".
  std::vector<std::string> take_sent(const std::string& event) {
    backend().run_main_tasks();
    std::vector<std::string> out;
    for (const auto& e : backend().delivered_events()) {
      if (e.event == event) out.push_back(e.label + " " + e.payload_text);
    }
    backend().clear_delivered_events();
    return out;
  }
  std::vector<std::string> take_updates() { return take_sent(kOverlayUpdateEvent); }
  // The remainingSeconds of each update the label got since the last call (-1 for null).
  std::vector<long long> take_counts(const std::string& label) {
    std::vector<long long> out;
    backend().run_main_tasks();
    for (const auto& e : backend().delivered_events()) {
      if (e.event != kOverlayUpdateEvent || e.label != label) continue;
      const auto& r = e.payload["result"]["remainingSeconds"];
      out.push_back(r.is_null() ? -1 : r.get<long long>());
    }
    backend().clear_delivered_events();
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<runtime::Runtime> rt_;
  shell::HeadlessApp h_;
  std::set<std::string> listening_;
};

}  // namespace tarnix::overlay
