#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace kestrelune::test {

// Every test class registers itself so one executable per folder can run any class alone,
// which is how CTest gives each class its own entry.
using TestFactory = std::function<std::unique_ptr<QObject>()>;

// `ownDisplay`: the class runs on an X server and window manager of its own (startOwnDisplayForProcess).
bool registerTestClass(const char *name, TestFactory factory, bool ownDisplay = false);

} // namespace kestrelune::test

#define KESTRELUNE_TEST_CLASS(ClassName)                                                                               \
    namespace {                                                                                                        \
    const bool registered_##ClassName                                                                                  \
        = ::kestrelune::test::registerTestClass(#ClassName, [] { return std::unique_ptr<QObject>(new ClassName); });   \
    }

// A class that changes the clipboard, the focus or the active window of its display: its executable
// runs on a display of its own when it runs this class.
#define KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(ClassName)                                                                \
    namespace {                                                                                                        \
    const bool registered_##ClassName = ::kestrelune::test::registerTestClass(                                         \
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName); }, true);                                     \
    }
