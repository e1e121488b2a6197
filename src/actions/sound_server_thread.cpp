/*
 * Runs posted calls one at a time, in order, on a worker started in the constructor. The queue and
 * the posted and ran counts share one mutex and condition variable. settle waits until ran reaches
 * the posted count it saw on entry. Destruction drops the queued calls and joins the worker after
 * the running call.
 */
#include "actions/sound_server_thread.h"

#include <utility>

namespace tarnix::actions {

SoundServerThread::SoundServerThread() : worker_([this] { run(); }) {}

SoundServerThread::~SoundServerThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    calls_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

void SoundServerThread::post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    calls_.push_back(std::move(call));
    ++posted_;
  }
  changed_.notify_all();
}

void SoundServerThread::settle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t posted = posted_;
  changed_.wait(lock, [&] { return ran_ >= posted || ending_; });
}

void SoundServerThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !calls_.empty(); });
    if (ending_) return;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    // The lock is released while the call runs, so post and settle are not held up by a slow
    // server.
    lock.unlock();
    call();
    call = nullptr;  // what it holds goes here, outside the lock
    lock.lock();
    ++ran_;
    changed_.notify_all();
  }
}

}  // namespace tarnix::actions
