#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace kestrelune::test {

// Every test class registers itself so one executable per folder can run any class alone,
// which is how CTest gives each class its own entry.
using TestFactory = std::function<std::unique_ptr<QObject>()>;

bool registerTestClass(const char *name, TestFactory factory);

} // namespace kestrelune::test

#define KESTRELUNE_TEST_CLASS(ClassName)                                                                               \
    namespace {                                                                                                        \
    const bool registered_##ClassName                                                                                  \
        = ::kestrelune::test::registerTestClass(#ClassName, [] { return std::unique_ptr<QObject>(new ClassName); });   \
    }
