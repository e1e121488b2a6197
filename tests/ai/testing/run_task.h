#pragma once

// Runs one task to its end on a virtual runtime and gives its result.

#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace tarnix::testing {

template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
  std::optional<T> out;
  auto await_it = [&out](runtime::Task<T> t) -> runtime::Task<void> {
    out.emplace(co_await std::move(t));
  };
  rt.spawn(await_it(std::move(task)));
  rt.run_until_idle();
  EXPECT_TRUE(out.has_value()) << "the task did not finish";
  return std::move(*out);
}

}  // namespace tarnix::testing
