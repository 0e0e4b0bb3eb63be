#include "TestMain.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <map>
#include <string>

namespace kestrelune::test {
namespace {

std::map<std::string, TestFactory> &registry()
{
    static std::map<std::string, TestFactory> classes;
    return classes;
}

} // namespace

bool registerTestClass(const char *name, TestFactory factory)
{
    registry().emplace(name, std::move(factory));
    return true;
}

} // namespace kestrelune::test

// Usage: test_<folder> [Class] [Qt Test arguments]. Without a class every registered class runs.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestreluneTests"));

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

    std::vector<char *> qtArguments { argv[0] };
    for (int i = firstQtArgument; i < argc; ++i) {
        qtArguments.push_back(argv[i]);
    }

    int failures = 0;
    for (const auto &[name, factory] : classes) {
        if (!only.empty() && name != only) {
            continue;
        }
        const auto testObject = factory();
        failures += QTest::qExec(testObject.get(), static_cast<int>(qtArguments.size()), qtArguments.data());
    }
    return failures == 0 ? 0 : 1;
}
