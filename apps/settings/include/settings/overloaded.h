#pragma once
// One visitor out of several lambdas, for std::visit over the operation and action variants.

namespace settings {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace settings
