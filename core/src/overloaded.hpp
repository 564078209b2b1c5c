#pragma once

// The visitor that std::visit calls with one lambda per alternative.

namespace corvalen {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace corvalen
