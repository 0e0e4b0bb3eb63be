#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace kestrelune::test {

// Every test class registers itself so one executable per folder can run any class alone,
// which is how CTest gives each class its own entry.
using TestFactory = std::function<std::unique_ptr<QObject>()>;

enum class TestDisplay {
    // The display of the test services, shared by every class.
    shared,
    // An X server and window manager of the class's own (startOwnDisplayForProcess).
    own,
    // A window manager and a tray of the class's own (startOwnDesktopForProcess).
    ownDesktop,
    // Qt's offscreen platform with two screens side by side (useTwoOffscreenScreensForProcess): no
    // X server gives Qt two screens without a real display.
    twoScreens,
};

bool registerTestClass(const char *name, TestFactory factory, TestDisplay display = TestDisplay::shared);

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
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName); }, ::kestrelune::test::TestDisplay::own);     \
    }

// A class of the tray icon: its executable runs on a desktop of its own, with a tray, when it runs
// this class.
#define KESTRELUNE_TEST_CLASS_ON_OWN_DESKTOP(ClassName)                                                                \
    namespace {                                                                                                        \
    const bool registered_##ClassName = ::kestrelune::test::registerTestClass(                                         \
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName); },                                            \
        ::kestrelune::test::TestDisplay::ownDesktop);                                                                  \
    }

// A class of windows across screens: its executable runs on two offscreen screens when it runs this class.
#define KESTRELUNE_TEST_CLASS_ON_TWO_SCREENS(ClassName)                                                                \
    namespace {                                                                                                        \
    const bool registered_##ClassName = ::kestrelune::test::registerTestClass(                                         \
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName); },                                            \
        ::kestrelune::test::TestDisplay::twoScreens);                                                                  \
    }
