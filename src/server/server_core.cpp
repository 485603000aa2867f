/*
 * Keeps the list of running objects so that the server can be stopped. track stores a weak pointer
 * under a fresh id and hands back a Registration whose release calls untrack. stop_all sets the
 * stopping flag, stops every object still alive, then blocks until untrack has emptied the list.
 * press uses the configured press function when one is set, else run_button_blocking.
 */
#include "server/server_core.hpp"

#include <vector>

#include "actions/run_action.hpp"

namespace quorrel::server {

ServerCore::ServerCore(fw::AppHandle app_handle, fw::AsioRuntime &asio_runtime, ServerOptions opts)
    : app(std::move(app_handle)), runtime(asio_runtime), options(std::move(opts)),
      acceptor_executor(runtime.loop(0).get_executor()), acceptor(acceptor_executor),
      pause_timer(acceptor_executor) {}

ServerCore::Registration ServerCore::track(const std::shared_ptr<Stoppable> &object) {
  bool stop_now = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(live_mutex_);
    id = ++next_id_;
    live_.emplace(id, object);
    stop_now = stopping_;
  }
  // stop is called after the lock is released, as in stop_all.
  if (stop_now)
    object->stop();
  return Registration(this, id);
}

void ServerCore::stop_all() {
  std::vector<std::weak_ptr<Stoppable>> objects;
  {
    std::lock_guard lock(live_mutex_);
    stopping_ = true;
    for (auto &[id, object] : live_)
      objects.push_back(object);
  }
  // Called outside the lock: a stop that drops its registration on this thread would otherwise
  // deadlock in untrack on the same mutex.
  for (auto &weak : objects) {
    if (auto object = weak.lock())
      object->stop();
  }
  std::unique_lock lock(live_mutex_);
  // Returns at once when nothing is tracked; otherwise the last untrack wakes it.
  live_cv_.wait(lock, [&] { return live_.empty(); });
}

bool ServerCore::stopping() const {
  std::lock_guard lock(live_mutex_);
  return stopping_;
}

void ServerCore::press(std::string button_id, PressDone done) {
  if (options.press) {
    options.press(app, std::move(button_id), std::move(done));
    return;
  }
  run_button_blocking(app, std::move(button_id), std::move(done));
}

void ServerCore::untrack(std::uint64_t id) {
  std::lock_guard lock(live_mutex_);
  live_.erase(id);
  if (live_.empty())
    live_cv_.notify_all();
}

} // namespace quorrel::server
