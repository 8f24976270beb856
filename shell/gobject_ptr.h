// Owning reference to a GObject (or any ref-counted GLib type via its unref).
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns.
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  // Adds a reference of its own; floating references are sunk.
  static GObjectPtr retain(T* p) {
    if (p != nullptr) g_object_ref_sink(p);
    return GObjectPtr(p);
  }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_ != nullptr) g_object_ref(p_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_ != nullptr) g_object_unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

}  // namespace shell
