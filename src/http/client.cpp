/*
 * Runs HTTP requests as transfers on detail::Engine objects, each tied to one asio::io_context,
 * and reports each result through the request's Done callback. The shared Impl, guarded by its
 * mutex, holds the id counter, the engines, and an optional io_context with a work guard and
 * thread that are created on the first request that names no context. start returns a cancel
 * function; post blocks on a promise until the result arrives. The destructor closes every engine,
 * releases the work guard and then joins or detaches the thread.
 */
#include "http/client.h"

#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "http/curl_functions.h"
#include "http/engine.h"
#include "base/ascii.h"

namespace tarnix::http {

std::string_view describe(Failure failure) {
  // The final return covers values outside the enum.
  switch (failure) {
    case Failure::Builder:
      return "builder error";
    case Failure::Send:
      return "error sending request";
    case Failure::Redirect:
      return "error following redirect";
    case Failure::Body:
      return "request or response body error";
    case Failure::Cancelled:
      return "request cancelled";
    case Failure::TimedOut:
      return "operation timed out";
  }
  return "error sending request";
}

// An engine for each io_context the client's requests are driven by; requests from no
// context are driven by a context of the client's own, run by a thread of its own that
// starts with the first of them.
struct Client::Impl {
  // Guards next_id, engines, and the lazy creation of own, own_work and thread.
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::vector<std::shared_ptr<detail::Engine>> engines;
  std::optional<asio::io_context> own;
  // Keeps own->run() from returning while no transfer is pending; resetting it lets run end once
  // the engines have no more work.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> own_work;
  std::thread thread;

  ~Impl() {
    engines.clear();
    own_work.reset();
  }

  // Under the lock.
  std::shared_ptr<detail::Engine> engine_for(asio::io_context& io) {
    // Engines that report shut are pruned at each lookup, so a closed engine is replaced by a
    // fresh one for the same context.
    std::erase_if(engines, [](const std::shared_ptr<detail::Engine>& e) { return e->shut(); });
    for (const auto& e : engines)
      if (e->context() == &io) return e;
    engines.push_back(detail::Engine::create(io));
    return engines.back();
  }
};

std::shared_ptr<Client> Client::create() {
  return std::shared_ptr<Client>(new Client(std::make_shared<Impl>()));
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
  std::vector<std::shared_ptr<detail::Engine>> engines;
  {
    std::lock_guard hold(impl_->lock);
    engines = impl_->engines;
    impl_->own_work.reset();
  }
  for (const auto& e : engines) e->close();
  // A thread exists only if some request was started without a context.
  if (!impl_->thread.joinable()) return;
  // The last reference may go inside a `done` on the client's own thread; that thread then
  // ends on its own, holding the state until it does.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

std::function<void()> Client::start(Request request, Done done) {
  return start(std::move(request), std::move(done), nullptr);
}

std::function<void()> Client::start(Request request, Done done, asio::io_context& driven_by) {
  return start(std::move(request), std::move(done), &driven_by);
}

std::function<void()> Client::start(Request request, Done done, asio::io_context* driven_by) {
  if (!curl_functions()) {
    // With no curl functions, or with a request that cannot be made, done runs before start
    // returns and the returned function is empty; calling an empty std::function throws.
    done(unexpected(Failure::Send));
    return {};
  }
  auto made = detail::make_transfer(std::move(request));
  if (!made) {
    done(unexpected(made.error()));
    return {};
  }
  std::unique_ptr<detail::Transfer> t = std::move(*made);
  // done is kept in the shared ending, so completion and cancellation both go through the same
  // end.
  t->ending->done = std::move(done);
  std::shared_ptr<detail::Engine> engine;
  {
    std::lock_guard hold(impl_->lock);
    // Ids start at 1 and are unique within one client; they are how the cancel function names the
    // transfer to drop.
    t->id = impl_->next_id++;
    if (driven_by == nullptr && !impl_->own) {
      impl_->own.emplace();
      impl_->own_work.emplace(impl_->own->get_executor());
      // The thread's lambda holds a shared_ptr to Impl, keeping the context alive until run
      // returns, even after a detach.
      impl_->thread = std::thread([impl = impl_] { impl->own->run(); });
    }
    engine = impl_->engine_for(driven_by != nullptr ? *driven_by : *impl_->own);
  }
  const std::uint64_t id = t->id;
  std::weak_ptr<detail::Ending> ending = t->ending;
  engine->start(std::move(t));
  // The cancel function holds only weak pointers, so it keeps neither the transfer nor the engine
  // alive; a step whose target is already gone is skipped.
  return [weak = std::weak_ptr<detail::Engine>(engine), ending = std::move(ending), id] {
    if (auto e = ending.lock()) e->end(unexpected(Failure::Cancelled));
    if (auto engine = weak.lock()) engine->drop(id);
  };
}

Answer Client::post(Request request) {
  std::promise<Answer> answer;
  // answer lives on this stack, which is possible only because the call blocks here until done
  // sets it.
  start(std::move(request), [&answer](Answer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

}  // namespace tarnix::http
