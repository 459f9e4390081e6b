// Done: the completion callback a Handler receives (see exchange.h), a
// copyable callable taking the failure that ended the handler, or nullptr.
//
// It behaves like std::function<void(std::exception_ptr)>, but keeps any
// callable of up to kInlineBytes (and no stricter alignment than
// std::max_align_t) inside the object itself, whatever its captures: a lambda
// holding a shared_ptr and a sequence number, as the server's and every
// layer's completions do, is stored without a heap allocation. std::function
// keeps only trivially copyable callables of two words inline, so each layer
// of the chain used to cost an allocation per request. A larger callable is
// kept on the heap.
//
// Calling an empty Done throws std::bad_function_call. Copies call the same
// callable's copies; a moved-from Done is empty. Not thread-safe: one Done is
// called from one thread at a time (copies are independent).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace tarnwel::http {

class Done {
 public:
  static constexpr std::size_t kInlineBytes = 48;

  Done() noexcept = default;
  Done(std::nullptr_t) noexcept {}  // NOLINT: converts like std::function

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Done> &&
                                              std::is_invocable_v<std::decay_t<F>&,
                                                                  std::exception_ptr>>>
  Done(F&& f) {  // NOLINT: converts like std::function
    using Fn = std::decay_t<F>;
    if constexpr (fitsInline<Fn>()) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
      ops_ = &kInlineOps<Fn>;
    } else {
      *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
      ops_ = &kHeapOps<Fn>;
    }
  }

  Done(const Done& other) : ops_(other.ops_) {
    if (ops_ != nullptr) ops_->copy(other.storage_, storage_);
  }
  Done(Done&& other) noexcept : ops_(other.ops_) {
    if (ops_ != nullptr) ops_->move(other.storage_, storage_);
    other.ops_ = nullptr;
  }
  Done& operator=(const Done& other) {
    if (this != &other) *this = Done(other);
    return *this;
  }
  Done& operator=(Done&& other) noexcept {
    if (this == &other) return *this;
    reset();
    ops_ = other.ops_;
    if (ops_ != nullptr) ops_->move(other.storage_, storage_);
    other.ops_ = nullptr;
    return *this;
  }
  Done& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~Done() { reset(); }

  void operator()(std::exception_ptr failure) const {
    if (ops_ == nullptr) throw std::bad_function_call();
    ops_->call(const_cast<unsigned char*>(storage_), std::move(failure));
  }
  explicit operator bool() const noexcept { return ops_ != nullptr; }

 private:
  struct Ops {
    void (*call)(void* self, std::exception_ptr failure);
    void (*copy)(const void* from, void* to);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void* self) noexcept;
  };

  template <class Fn>
  static constexpr bool fitsInline() {
    return sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<Fn>;
  }

  template <class Fn>
  static constexpr Ops kInlineOps = {
      [](void* self, std::exception_ptr failure) { (*static_cast<Fn*>(self))(std::move(failure)); },
      [](const void* from, void* to) { ::new (to) Fn(*static_cast<const Fn*>(from)); },
      [](void* from, void* to) noexcept {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* self) noexcept { static_cast<Fn*>(self)->~Fn(); },
  };

  template <class Fn>
  static constexpr Ops kHeapOps = {
      [](void* self, std::exception_ptr failure) {
        (**static_cast<Fn**>(self))(std::move(failure));
      },
      [](const void* from, void* to) {
        *static_cast<Fn**>(to) = new Fn(**static_cast<Fn* const*>(from));
      },
      [](void* from, void* to) noexcept { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
      [](void* self) noexcept { delete *static_cast<Fn**>(self); },
  };

  void reset() noexcept {
    if (ops_ != nullptr) ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace tarnwel::http
