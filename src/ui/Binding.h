#pragma once

#include <functional>

namespace kestrelune {

// A two-way binding to a value its owner keeps: a view reads the current value and writes changes
// back, and the owner tells the view when the value changed from outside.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T &)> set;
};

} // namespace kestrelune
