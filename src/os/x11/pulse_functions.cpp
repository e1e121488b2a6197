/*
 * Binds every libpulse function the program uses, once, into one shared table, or yields null. The
 * first call opens the library named by TARNIX_PULSE_SONAME and fills the table through
 * TARNIX_LAZY_BIND; each later call returns the same pointer without touching the library again.
 */
#include "os/x11/pulse_functions.h"

#include "lazy_lib/library.h"

namespace tarnix::os::x11 {

const PulseFunctions* pulse_functions() {
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together, and a null result is kept as well, so a missing library is not looked for again
  // on later calls.
  static const PulseFunctions* const table = []() -> const PulseFunctions* {
    // Static so the table outlives the lambda and the returned pointer stays valid for the life of
    // the program.
    static PulseFunctions t;
    lazy_lib::Library lib(TARNIX_PULSE_SONAME);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_new);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_get_api);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_prepare);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_poll);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_dispatch);
    TARNIX_LAZY_BIND(lib, t, pa_mainloop_free);
    TARNIX_LAZY_BIND(lib, t, pa_context_new);
    TARNIX_LAZY_BIND(lib, t, pa_context_connect);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_state);
    TARNIX_LAZY_BIND(lib, t, pa_context_disconnect);
    TARNIX_LAZY_BIND(lib, t, pa_context_unref);
    TARNIX_LAZY_BIND(lib, t, pa_operation_get_state);
    TARNIX_LAZY_BIND(lib, t, pa_operation_cancel);
    TARNIX_LAZY_BIND(lib, t, pa_operation_unref);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_server_info);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_sink_info_by_index);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_sink_info_by_name);
    TARNIX_LAZY_BIND(lib, t, pa_context_set_sink_volume_by_index);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_source_info_list);
    TARNIX_LAZY_BIND(lib, t, pa_cvolume_valid);
    TARNIX_LAZY_BIND(lib, t, pa_cvolume_max);
    TARNIX_LAZY_BIND(lib, t, pa_cvolume_scale);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_new);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_free);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_start);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_stop);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_lock);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_unlock);
    TARNIX_LAZY_BIND(lib, t, pa_threaded_mainloop_get_api);
    TARNIX_LAZY_BIND(lib, t, pa_context_set_state_callback);
    TARNIX_LAZY_BIND(lib, t, pa_context_get_source_info_by_name);
    TARNIX_LAZY_BIND(lib, t, pa_stream_new);
    TARNIX_LAZY_BIND(lib, t, pa_stream_set_state_callback);
    TARNIX_LAZY_BIND(lib, t, pa_stream_set_read_callback);
    TARNIX_LAZY_BIND(lib, t, pa_stream_set_write_callback);
    TARNIX_LAZY_BIND(lib, t, pa_stream_connect_record);
    TARNIX_LAZY_BIND(lib, t, pa_stream_connect_playback);
    TARNIX_LAZY_BIND(lib, t, pa_stream_get_state);
    TARNIX_LAZY_BIND(lib, t, pa_stream_peek);
    TARNIX_LAZY_BIND(lib, t, pa_stream_drop);
    TARNIX_LAZY_BIND(lib, t, pa_stream_readable_size);
    TARNIX_LAZY_BIND(lib, t, pa_stream_writable_size);
    TARNIX_LAZY_BIND(lib, t, pa_stream_write);
    TARNIX_LAZY_BIND(lib, t, pa_stream_drain);
    TARNIX_LAZY_BIND(lib, t, pa_stream_disconnect);
    TARNIX_LAZY_BIND(lib, t, pa_stream_unref);
    TARNIX_LAZY_BIND(lib, t, pa_stream_get_latency);
    // One check for all the binds above: a caller gets either the whole table or null.
    return lib.ok() ? &t : nullptr;
  }();
  return table;
}

}  // namespace tarnix::os::x11
