#pragma once

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "tray/tray.h"

namespace tarnix::tray {

// An application on the headless backend and virtual time, with the tray frames
// registered and tray "main" created, as start-up leaves them.
class TrayFixture : public ::testing::Test {
 protected:
  TrayFixture() : rt_(runtime::Runtime::create_virtual()), h_(shell::make_headless_app(*rt_)) {
    app().run([](const shell::App&, const shell::RunEvent&) {});
    app().manage_shared(load_tray_frames());
    auto menu = build_tray_menu({});
    auto tray = create_main_tray(app(), *menu, [this](const shell::App& a, const std::string& id) {
      handle_menu_event(a, id, [this](const shell::App&, const std::string& item) {
        prompt_clicks_.push_back(item);
      });
    });
    EXPECT_TRUE(tray.has_value());
  }
  ~TrayFixture() override {
    app().shutdown();
    rt_->run_for(std::chrono::seconds(5));  // lets the ended tasks finish
  }

  const shell::App& app() const { return h_.app; }
  shell::HeadlessBackend& backend() { return *h_.backend; }
  const shell::HeadlessBackend::TrayRecord& tray() { return *backend().tray(kTrayId); }
  TrayFrames& frames() { return app().state<TrayFrames>(); }

  std::unique_ptr<runtime::Runtime> rt_;
  shell::HeadlessApp h_;
  std::vector<std::string> prompt_clicks_;
};

}  // namespace tarnix::tray
