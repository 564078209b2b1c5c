#pragma once

// The visitor that std::visit calls with one lambda per alternative.

namespace corvalen {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Spelled out for compilers without aggregate deduction from the lambdas.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace corvalen
