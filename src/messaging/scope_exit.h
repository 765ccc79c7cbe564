// Runs a function when the scope it was made in ends, however it ends (a
// return, an exception): the flags that say "inside this call" are cleared
// this way. Qt-free; GCC 12 has no std::experimental::scope_exit.
#pragma once

#include <utility>

namespace vorlane {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F onExit) : onExit_(std::move(onExit)) {}
  ~ScopeExit() { onExit_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F onExit_;
};

}  // namespace vorlane
