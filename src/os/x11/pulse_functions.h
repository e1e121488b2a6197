#pragma once

// The libpulse functions the volume, capture-source, recorder and sound player use, from the
// library opened the first time one runs: with it come a dozen codec libraries the rest of the
// program never touches.

#include <pulse/pulseaudio.h>

namespace tarnix::os::x11 {

struct PulseFunctions {
  decltype(&::pa_mainloop_new) pa_mainloop_new;
  decltype(&::pa_mainloop_get_api) pa_mainloop_get_api;
  decltype(&::pa_mainloop_prepare) pa_mainloop_prepare;
  decltype(&::pa_mainloop_poll) pa_mainloop_poll;
  decltype(&::pa_mainloop_dispatch) pa_mainloop_dispatch;
  decltype(&::pa_mainloop_free) pa_mainloop_free;
  decltype(&::pa_context_new) pa_context_new;
  decltype(&::pa_context_connect) pa_context_connect;
  decltype(&::pa_context_get_state) pa_context_get_state;
  decltype(&::pa_context_disconnect) pa_context_disconnect;
  decltype(&::pa_context_unref) pa_context_unref;
  decltype(&::pa_operation_get_state) pa_operation_get_state;
  decltype(&::pa_operation_cancel) pa_operation_cancel;
  decltype(&::pa_operation_unref) pa_operation_unref;
  decltype(&::pa_context_get_server_info) pa_context_get_server_info;
  decltype(&::pa_context_get_sink_info_by_index) pa_context_get_sink_info_by_index;
  decltype(&::pa_context_get_sink_info_by_name) pa_context_get_sink_info_by_name;
  decltype(&::pa_context_set_sink_volume_by_index) pa_context_set_sink_volume_by_index;
  decltype(&::pa_context_get_source_info_list) pa_context_get_source_info_list;
  decltype(&::pa_cvolume_valid) pa_cvolume_valid;
  decltype(&::pa_cvolume_max) pa_cvolume_max;
  decltype(&::pa_cvolume_scale) pa_cvolume_scale;
  // The recorder's and the sound player's connection, on a loop thread of its own.
  decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
  decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
  decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
  decltype(&::pa_context_get_source_info_by_name) pa_context_get_source_info_by_name;
  decltype(&::pa_stream_new) pa_stream_new;
  decltype(&::pa_stream_set_state_callback) pa_stream_set_state_callback;
  decltype(&::pa_stream_set_read_callback) pa_stream_set_read_callback;
  decltype(&::pa_stream_set_write_callback) pa_stream_set_write_callback;
  decltype(&::pa_stream_connect_record) pa_stream_connect_record;
  decltype(&::pa_stream_connect_playback) pa_stream_connect_playback;
  decltype(&::pa_stream_get_state) pa_stream_get_state;
  decltype(&::pa_stream_peek) pa_stream_peek;
  decltype(&::pa_stream_drop) pa_stream_drop;
  decltype(&::pa_stream_readable_size) pa_stream_readable_size;
  decltype(&::pa_stream_writable_size) pa_stream_writable_size;
  decltype(&::pa_stream_write) pa_stream_write;
  decltype(&::pa_stream_drain) pa_stream_drain;
  decltype(&::pa_stream_disconnect) pa_stream_disconnect;
  decltype(&::pa_stream_unref) pa_stream_unref;
  decltype(&::pa_stream_get_latency) pa_stream_get_latency;
};

// The table, or null when the library or one of its functions is missing: then there is no
// sound server to talk to.
const PulseFunctions* pulse_functions();

}  // namespace tarnix::os::x11
