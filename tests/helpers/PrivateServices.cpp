// A program that starts one kind of the private services as a test does, says "ready" on standard
// output once they are up and then waits, so a test can end it the way a test may end: killed.
#include "support/PrivatePulseServer.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateSystemBus.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace kestrelune::test;

namespace {

bool fail(const QString &reason)
{
    std::fprintf(stderr, "%s\n", qPrintable(reason));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir folder;
    PrivateXServer x;
    PrivateSessionBus session;
    PrivateSystemBus system;
    PrivatePulseServer sound;
    bool up = false;
    if (kind == u"display"_s) {
        up = (x.start() && x.startWindowManager()) || fail(x.errorString());
    } else if (kind == u"desktop"_s) {
        up = (x.start() && x.startWindowManager() && x.startTray()) || fail(x.errorString());
    } else if (kind == u"session-bus"_s || kind == u"session-bus-unanswering"_s) {
        const auto keyring
            = kind == u"session-bus"_s ? PrivateSessionBus::Keyring::gnome : PrivateSessionBus::Keyring::unanswering;
        up = session.start(folder.path(), keyring) || fail(u"the session bus with its keyring did not come up"_s);
    } else if (kind == u"system-bus"_s) {
        up = system.start() || fail(system.errorString());
    } else if (kind == u"sound-server"_s) {
        up = sound.start() || fail(sound.errorString());
    } else {
        std::fputs("usage: kestrelune_private_services display|desktop|session-bus|session-bus-unanswering|"
                   "system-bus|sound-server\n",
            stderr);
        return 2;
    }
    if (!up) {
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
