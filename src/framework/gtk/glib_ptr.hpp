#pragma once
// Owning handles for GLib and GObject values, and signal connections that
// disconnect themselves. Every GTK, WebKit and GLib object the framework keeps
// lives in one of these, so no path leaks a reference or leaves a handler
// pointing at freed memory.
#include <utility>

#include <glib-object.h>

namespace quorrel::fw::gtk {

// A strong reference to a GObject.
template <class T> class GObjectPtr {
public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" result).
  static GObjectPtr adopt(T *object) {
    GObjectPtr p;
    p.object_ = object;
    return p;
  }
  // Adds a reference of its own ("transfer none" results, floating widgets).
  static GObjectPtr retain(T *object) {
    GObjectPtr p;
    if (object)
      p.object_ = static_cast<T *>(g_object_ref_sink(object));
    return p;
  }
  GObjectPtr(const GObjectPtr &other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr &operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }
  void reset() {
    if (auto *o = std::exchange(object_, nullptr))
      g_object_unref(o);
  }
  T *get() const { return object_; }
  // Gives up the reference without dropping it.
  T *release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T *object_ = nullptr;
};

// A GLib value freed with its own function (GError, gchar *, GBytes, ...).
template <class T, void (*Free)(T *)> class GUnique {
public:
  GUnique() = default;
  explicit GUnique(T *value) : value_(value) {}
  GUnique(GUnique &&other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GUnique &operator=(GUnique &&other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  GUnique(const GUnique &) = delete;
  GUnique &operator=(const GUnique &) = delete;
  ~GUnique() {
    if (value_)
      Free(value_);
  }
  T *get() const { return value_; }
  T **out() { return &value_; }
  explicit operator bool() const { return value_ != nullptr; }

private:
  T *value_ = nullptr;
};

inline void free_chars(gchar *p) { g_free(p); }
using GCharPtr = GUnique<gchar, free_chars>;
using GErrorPtr = GUnique<GError, g_error_free>;

// One signal handler. Holds a reference to the instance so that disconnecting
// is always safe, and disconnects before that reference is dropped.
class SignalConnection {
public:
  SignalConnection() = default;
  template <class Callback>
  SignalConnection(gpointer instance, const char *signal, Callback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : instance_(GObjectPtr<GObject>::retain(G_OBJECT(instance))),
        id_(g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data,
                                  nullptr, flags)) {}
  SignalConnection(SignalConnection &&other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection &operator=(SignalConnection &&other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection &) = delete;
  SignalConnection &operator=(const SignalConnection &) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (id_ != 0 && instance_ && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// A GLib source (timeout, idle, signal watch) removed when the handle dies.
class SourceHandle {
public:
  SourceHandle() = default;
  explicit SourceHandle(guint id) : id_(id) {}
  SourceHandle(SourceHandle &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceHandle &operator=(SourceHandle &&other) noexcept {
    if (this != &other) {
      remove();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceHandle() { remove(); }
  // For a source whose callback has just returned G_SOURCE_REMOVE.
  void forget() { id_ = 0; }
  void remove() {
    if (id_ != 0)
      g_source_remove(std::exchange(id_, 0));
  }

private:
  guint id_ = 0;
};

} // namespace quorrel::fw::gtk
