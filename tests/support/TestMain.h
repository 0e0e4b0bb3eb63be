#pragma once

#include <QObject>
#include <QTest>

#include <functional>
#include <memory>

// A condition a test waits for comes in its own time, which a machine loaded by two suites at once
// stretches many times over; Qt's own bound of five seconds was seen run out there. The waits end as
// soon as the condition holds: only a failing test waits the whole bound.
#define KESTRELUNE_TRY_TIMEOUT 30'000
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, KESTRELUNE_TRY_TIMEOUT)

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
