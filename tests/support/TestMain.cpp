#include "TestMain.h"

#include "PrivateXServer.h"

#include "platform/playback/PlaybackModule.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace kestrelune::test {
namespace {

struct RegisteredClass {
    TestFactory factory;
    TestDisplay display = TestDisplay::shared;
};

std::map<std::string, RegisteredClass> &registry()
{
    static std::map<std::string, RegisteredClass> classes;
    return classes;
}

// Screen 0 of 640×480 and screen 1 of 1024×768 to its right, as Qt's offscreen platform reads them.
bool useTwoOffscreenScreensForProcess()
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "no screen configuration could be written\n");
        return false;
    }
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 640, "height": 480, "logicalDpi": 96, "logicalBpi": 96, "dpr": 1},
        {"name": "right", "x": 640, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}
    ]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    return true;
}

} // namespace

bool registerTestClass(const char *name, TestFactory factory, TestDisplay display)
{
    registry().emplace(name, RegisteredClass { std::move(factory), display });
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
    using kestrelune::test::TestDisplay;
    const auto needs = [&](TestDisplay display) {
        return std::any_of(classes.cbegin(), classes.cend(), [&](const auto &entry) {
            return entry.second.display == display && (only.empty() || entry.first == only);
        });
    };
    // The application object connects to $DISPLAY once, so the display is chosen before it exists. A
    // desktop of its own serves the classes that need only a display of their own as well.
    if (needs(TestDisplay::twoScreens)) {
        if (!kestrelune::test::useTwoOffscreenScreensForProcess()) {
            return 1;
        }
    } else if (needs(TestDisplay::ownDesktop)) {
        if (!kestrelune::test::startOwnDesktopForProcess()) {
            return 1;
        }
    } else if (needs(TestDisplay::own) && !kestrelune::test::startOwnDisplayForProcess()) {
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    kestrelune::playback::selectMediaBackend();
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
