// A program that starts the crash reporter's handler on the folder it is given and then crashes, as
// the application would.
#include "platform/crash/CrashReporter.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2
        || !kestrelune::CrashReporter::installHandler(QString::fromLocal8Bit(argv[1]), QStringLiteral("9.9.9 (99)"))) {
        std::fputs("usage: kestrelune_crashing_child <crashes folder>\n", stderr);
        return 2;
    }
    volatile int *nowhere = nullptr;
    return *nowhere;
}
