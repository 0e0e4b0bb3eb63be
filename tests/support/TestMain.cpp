#include "TestMain.h"

#include "PrivateXServer.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace kestrelune::test {
namespace {

struct RegisteredClass {
    TestFactory factory;
    bool ownDisplay = false;
};

std::map<std::string, RegisteredClass> &registry()
{
    static std::map<std::string, RegisteredClass> classes;
    return classes;
}

} // namespace

bool registerTestClass(const char *name, TestFactory factory, bool ownDisplay)
{
    registry().emplace(name, RegisteredClass { std::move(factory), ownDisplay });
    return true;
}

} // namespace kestrelune::test

// Usage: test_<folder> [Class] [Qt Test arguments]. Without a class every registered class runs.
int main(int argc, char **argv)
{
    auto &classes = kestrelune::test::registry();
    std::string only;
    int firstQtArgument = 1;
    if (argc > 1 && argv[1][0] != '-') {
        only = argv[1];
        firstQtArgument = 2;
        if (!classes.contains(only)) {
            std::fprintf(stderr, "no test class named %s\n", only.c_str());
            return 2;
        }
    }
    const bool needsOwnDisplay = std::any_of(classes.cbegin(), classes.cend(),
        [&only](const auto &entry) { return entry.second.ownDisplay && (only.empty() || entry.first == only); });
    // The application object connects to $DISPLAY once, so the display is chosen before it exists.
    if (needsOwnDisplay && !kestrelune::test::startOwnDisplayForProcess()) {
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestreluneTests"));

    std::vector<char *> qtArguments { argv[0] };
    for (int i = firstQtArgument; i < argc; ++i) {
        qtArguments.push_back(argv[i]);
    }

    int failures = 0;
    for (const auto &[name, entry] : classes) {
        if (!only.empty() && name != only) {
            continue;
        }
        const auto testObject = entry.factory();
        failures += QTest::qExec(testObject.get(), static_cast<int>(qtArguments.size()), qtArguments.data());
    }
    return failures == 0 ? 0 : 1;
}
