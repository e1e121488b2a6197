#include "actions/actions.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "actions/debounce.h"
#include "actions/hold_state.h"
#include "actions/recorder_watch.h"
#include "actions/voice_recorder.h"
#include "actions/voice_session.h"
#include "app_state/app_state.h"
#include "overlay/overlay_manager.h"
#include "workflow/engine.h"

namespace tarnix::actions {
namespace {

using EnginePtr = std::shared_ptr<workflow::WorkflowEngine>;

EnginePtr engine_of(const shell::App& app) { return app.state<EnginePtr>(); }

// State made at its first use; a racing first use keeps one.
template <class T>
T& state_made_on_first_use(const shell::App& app) {
  if (T* state = app.try_state<T>()) return *state;
  app.manage_shared(std::make_shared<T>());
  return app.state<T>();
}

HoldState& hold_state(const shell::App& app) { return state_made_on_first_use<HoldState>(app); }

RecorderWatch& recorder_watch(const shell::App& app) {
  return state_made_on_first_use<RecorderWatch>(app);
}

// Runs while the recording it was started for is the one under way.
// Ends with the application's state as well.
runtime::Task<void> watch_recorder_task(shell::App app, std::uint64_t take) {
  for (;;) {
    co_await app.runtime().sleep(kRecorderSilence / 4);
    VoiceSession* session = app.try_state<VoiceSession>();
    RecorderWatch* watch = app.try_state<RecorderWatch>();
    if (!session || !watch || !session->current()) co_return;
    bool silent = false;
    {
      std::lock_guard lock(watch->mutex);
      if (watch->take != take) co_return;
      silent = app.runtime().now() - watch->last_sign >= kRecorderSilence;
    }
    if (silent) {
      cancel_voice_recording(app);
      co_return;
    }
  }
}

// After a start that left the engine recording.
void watch_recorder(const shell::App& app) {
  RecorderWatch& watch = recorder_watch(app);
  std::uint64_t take;
  {
    std::lock_guard lock(watch.mutex);
    take = ++watch.take;
    watch.last_sign = app.runtime().now();
  }
  app.runtime().spawn(watch_recorder_task(app, take));
}

// Each workflow keeps its engine alive until it ends.
runtime::Task<void> text_job(EnginePtr engine, state::Prompt prompt) {
  co_await engine->run_text_prompt(std::move(prompt));
}

runtime::Task<void> voice_start_job(shell::App app, EnginePtr engine, state::Prompt prompt) {
  co_await engine->start_voice(std::move(prompt));
  if (engine->is_busy() && app.state<VoiceSession>().current()) watch_recorder(app);
}

// A hold's start; a release that came while it ran stops the recording it began.
runtime::Task<void> hold_start_job(shell::App app, EnginePtr engine, state::Prompt prompt) {
  co_await engine->start_voice(std::move(prompt));
  if (engine->is_busy() && app.state<VoiceSession>().current()) watch_recorder(app);
  HoldState& hold = hold_state(app);
  bool stop = false;
  {
    std::lock_guard lock(hold.mutex);
    if (--hold.starting == 0) stop = std::exchange(hold.stop_after_start, false);
  }
  // A start that found no selection or could not record has left the engine idle.
  if (stop && engine->is_busy()) emit_stop_recording(app);
}

runtime::Task<void> voice_finish_job(EnginePtr engine, state::Prompt prompt, workflow::Audio audio,
                                     std::string mime_type, double seconds) {
  co_await engine->finish_voice(std::move(prompt), std::move(audio), std::move(mime_type), seconds);
}

runtime::Task<void> cancel_task(EnginePtr engine) { co_await engine->cancel_voice(); }

runtime::Task<void> fail_task(EnginePtr engine, std::string why) {
  co_await engine->fail_voice(std::move(why));
}

// The native take broke off by itself (the sound server or the microphone went away).
void end_broken_take(const shell::App& app, std::string why) {
  VoiceRecorder& recorder = app.state<VoiceRecorder>();
  if (recorder.take_backend() != VoiceRecorder::Backend::Native) return;  // stopped meanwhile
  if (!app.state<VoiceSession>().take()) return;
  app.runtime().spawn(fail_task(engine_of(app), std::move(why)));
}

// Whichever comes first answers a start: the sound server, its bound, or the runtime's end.
struct StartAnswer {
  std::mutex mutex;
  bool given = false;

  bool claim() {
    std::lock_guard lock(mutex);
    return !std::exchange(given, true);
  }
};
using StartResult = std::optional<os::RecorderStart>;  // absent: no answer in time
using StartDone = runtime::Runtime::Done<StartResult>;

runtime::Task<void> answer_late_start(runtime::Runtime& rt, std::shared_ptr<StartAnswer> answer,
                                      StartDone done) {
  co_await rt.sleep(kRecorderStartBound);
  if (answer->claim()) done(std::nullopt);
}

// On the sound server's thread; a take that began after its start gave up is cancelled.
void begin_native_take(const shell::App& app, VoiceRecorder& recorder,
                       const std::shared_ptr<StartAnswer>& answer, const StartDone& done) {
  os::TakeListener listener{[app](float level) {
                              recorder_answered(app);
                              pass_recording_level(app, level);
                            },
                            [app](std::string why) { end_broken_take(app, std::move(why)); }};
  const os::RecorderStart started = recorder.native()->start(std::move(listener));
  if (!answer->claim()) {
    if (started == os::RecorderStart::Recording) recorder.native()->cancel();
    return;
  }
  if (started == os::RecorderStart::Recording) recorder.set_backend(VoiceRecorder::Backend::Native);
  done(started);
}

runtime::Task<StartResult> start_native_recording(const shell::App& app, VoiceRecorder& recorder) {
  runtime::Runtime& rt = app.runtime();
  auto answer = std::make_shared<StartAnswer>();
  // Built before the co_await: GCC 12 miscompiles a closure with copies made inside one.
  auto begin = [app, &rt, &recorder, answer](StartDone done) -> runtime::Runtime::Cancel {
    sound_server(app).post(
        [app, &recorder, answer, done] { begin_native_take(app, recorder, answer, done); });
    rt.spawn(answer_late_start(rt, answer, done));
    return [answer, done] {
      if (answer->claim()) done(std::nullopt);
    };
  };
  co_return co_await rt.run_external<StartResult>(std::move(begin));
}

// Remembers the prompt as the recording's and starts the hold's recording.
void start_hold_voice(const shell::App& app, const state::Uuid& id) {
  std::optional<state::Prompt> prompt = find_prompt(app, id);
  if (!prompt) return;
  app.state<VoiceSession>().set(*prompt);
  HoldState& hold = hold_state(app);
  {
    std::lock_guard lock(hold.mutex);
    ++hold.starting;
  }
  app.runtime().spawn(hold_start_job(app, engine_of(app), std::move(*prompt)));
}

runtime::Task<void> hold_debounce_task(shell::App app, std::uint64_t generation,
                                       runtime::Duration delay, state::Uuid id) {
  co_await app.runtime().sleep(delay);
  HoldState& hold = hold_state(app);
  bool start = false;
  {
    std::lock_guard lock(hold.mutex);
    if (hold.generation == generation && hold.pending) {
      hold.pending = false;
      start = true;
    }
  }
  if (start) start_hold_voice(app, id);
}

}  // namespace

std::optional<state::Prompt> find_prompt(const shell::App& app, const state::Uuid& id) {
  auto prompts = app.state<app_state::AppState>().prompts.lock();
  for (const state::Prompt& prompt : *prompts) {
    if (prompt.id == id) return prompt;
  }
  return std::nullopt;
}

void run_prompt_by_id(const shell::App& app, const state::Uuid& id) {
  std::optional<state::Prompt> prompt = find_prompt(app, id);
  if (!prompt) return;
  if (prompt->input_mode != state::InputMode::Text) {
    start_voice(app, id);
    return;
  }
  app.runtime().spawn(text_job(engine_of(app), std::move(*prompt)));
}

void start_voice(const shell::App& app, const state::Uuid& id) {
  std::optional<state::Prompt> prompt = find_prompt(app, id);
  if (!prompt) return;
  app.state<VoiceSession>().set(*prompt);
  app.runtime().spawn(voice_start_job(app, engine_of(app), std::move(*prompt)));
}

void toggle_voice(const shell::App& app, const state::Uuid& id) {
  if (engine_of(app)->is_busy()) {
    emit_stop_recording(app);
  } else {
    start_voice(app, id);
  }
}

// The native recorder first; the overlay page's only when no sound server answers. A server
// that is there but does not answer in time fails the start: the page would record through
// it too.
runtime::Task<bool> start_recording(const shell::App& app) {
  VoiceRecorder* recorder = app.try_state<VoiceRecorder>();
  if (recorder && recorder->native()) {
    const StartResult answer = co_await start_native_recording(app, *recorder);
    if (answer != os::RecorderStart::NoServer) co_return answer == os::RecorderStart::Recording;
  }
  // A start nobody hears would leave the engine recording for ever: while the first
  // overlay's page has not loaded yet the start fails instead.
  if (!app.listens(overlay::kFirstOverlayLabel, "start-recording")) co_return false;
  if (recorder) recorder->set_backend(VoiceRecorder::Backend::Page);
  app.emit_to(overlay::kFirstOverlayLabel, "start-recording", nullptr);
  co_return true;
}

void emit_stop_recording(const shell::App& app) {
  VoiceRecorder* recorder = app.try_state<VoiceRecorder>();
  if (recorder && recorder->take_backend() == VoiceRecorder::Backend::Native) {
    os::Recorder* native = recorder->native();
    sound_server(app).post([app, native] {
      native->stop([app](os::Recording recording) {
        finish_voice_recording(app, std::move(recording.bytes), std::move(recording.mime_type));
      });
    });
    return;
  }
  app.emit_to(overlay::kFirstOverlayLabel, "stop-recording", nullptr);
}

SoundServerThread& sound_server(const shell::App& app) {
  return state_made_on_first_use<SoundServerThread>(app);
}

// Nothing is kept, so the other windows and later broadcasts never see it.
void pass_recording_level(const shell::App& app, float level) {
  auto* overlay = app.try_state<overlay::OverlayManager>();
  if (!overlay || overlay->state().pill.kind != overlay::PillKind::Recording) return;
  const shell::Json value =
      std::isfinite(level) ? shell::Json(static_cast<double>(level)) : shell::Json(nullptr);
  app.emit_to(overlay->active_label(), "recording-level", {{"level", value}});
}

void hold_press(const shell::App& app, const state::Uuid& id) {
  const double setting = app.state<app_state::AppState>().settings.lock()->hold_to_record_debounce;
  const runtime::Duration delay = debounce_delay(setting, app.runtime().now());
  HoldState& hold = hold_state(app);
  std::uint64_t generation;
  {
    std::lock_guard lock(hold.mutex);
    generation = ++hold.generation;
    hold.pending = delay > runtime::Duration::zero();
    hold.stop_after_start = false;  // held again: the latest event wins
  }
  if (delay == runtime::Duration::zero()) {
    start_hold_voice(app, id);
  } else {
    app.runtime().spawn(hold_debounce_task(app, generation, delay, id));
  }
}

void hold_release(const shell::App& app) {
  HoldState& hold = hold_state(app);
  bool stop_now = false;
  {
    std::lock_guard lock(hold.mutex);
    ++hold.generation;
    const bool was_pending = std::exchange(hold.pending, false);
    if (!was_pending && hold.starting > 0) {
      hold.stop_after_start = true;
    } else {
      stop_now = !was_pending;
    }
  }
  if (stop_now) emit_stop_recording(app);
}

void recorder_answered(const shell::App& app) {
  RecorderWatch& watch = recorder_watch(app);
  std::lock_guard lock(watch.mutex);
  watch.last_sign = app.runtime().now();
}

void finish_voice_recording(const shell::App& app, workflow::Audio audio, std::string mime_type) {
  std::optional<state::Prompt> prompt = app.state<VoiceSession>().take();
  if (!prompt) return;
  EnginePtr engine = engine_of(app);
  const double seconds = engine->recording_seconds();
  app.runtime().spawn(voice_finish_job(std::move(engine), std::move(*prompt), std::move(audio),
                                       std::move(mime_type), seconds));
}

void cancel_voice_recording(const shell::App& app) {
  const bool recording = app.state<VoiceSession>().take().has_value();
  VoiceRecorder* recorder = app.try_state<VoiceRecorder>();
  if (recorder && recorder->take_backend() == VoiceRecorder::Backend::Native) {
    os::Recorder* native = recorder->native();
    sound_server(app).post([native] { native->cancel(); });
  } else if (recording) {
    app.emit_to(overlay::kFirstOverlayLabel, "cancel-recording", nullptr);
  }
  app.runtime().spawn(cancel_task(engine_of(app)));
}

}  // namespace tarnix::actions
