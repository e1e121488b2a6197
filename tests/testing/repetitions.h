#pragma once

// How often a test repeats work that shows a fault only in some interleavings. A sanitizer
// build runs the same work many times slower, and what it looks for (a race, a bad access)
// it sees in one round: it repeats less, so that the test's time follows its work, not the
// build it runs in.

namespace tarnix::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

constexpr int repetitions(int plain, int sanitized) { return kSanitized ? sanitized : plain; }

}  // namespace tarnix::testing
