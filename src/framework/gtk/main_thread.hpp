#pragma once
// Handing work to the GTK main thread. Commands are posted and return at
// once; queries from other threads wait for the main thread's answer.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <glib.h>

#include "framework/framework.hpp"

namespace quorrel::fw::gtk {

class MainThread {
public:
  // Records the calling thread as the main thread.
  static void bind() { id() = std::this_thread::get_id(); }
  static bool current() { return std::this_thread::get_id() == id(); }

  // Set once the main loop has ended: nothing posted after that would run, so
  // queries fail at once instead of waiting for ever.
  static void close() { closed().store(true); }
  static bool is_closed() { return closed().load(); }

  // Runs `work` on the main thread at a later turn of its loop, also when
  // called there: a caller never re-enters itself, and work posted in order
  // runs in order. (g_main_context_invoke would run it at once on the main
  // thread.)
  static void post(std::function<void()> work) {
    auto *heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()> *>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  }

  // Runs `work` on the main thread and gives its result; runs it at once when
  // already there.
  template <class T> static Result<T> query(std::function<Result<T>()> work) {
    if (current())
      return work();
    if (is_closed())
      return std::unexpected(std::string("the main thread has stopped"));
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    post([promise, work = std::move(work)] { promise->set_value(work()); });
    return future.get();
  }

private:
  static std::thread::id &id() {
    static std::thread::id main_id;
    return main_id;
  }
  static std::atomic<bool> &closed() {
    static std::atomic<bool> flag{false};
    return flag;
  }
};

} // namespace quorrel::fw::gtk
