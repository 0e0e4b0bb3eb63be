#include "DevService.h"
#include "DevServiceError.h"
#include "StreamTranscriber.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kestrelune::devservice;

namespace {

int signalPipe[2] = { -1, -1 };

// Only a write is safe in a signal handler; the event loop reads the pipe and quits.
void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void printError(const QString &text)
{
    std::fputs(qPrintable(u"kestrelune-dev-service: "_s + text + u'\n'), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"kestrelune-dev-service"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"A local stand-in for the Kestrelune service, for development and tests."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"folder"_s, u"Where accounts, notes and audio are kept."_s);
    const QCommandLineOption portOption(u"port"_s,
        u"The REST API and web pages on this port, the transcription proxy on the next, the realtime database on "
        "the one after (default 18480)."_s,
        u"port"_s, u"18480"_s);
    const QCommandLineOption scriptOption(u"script"_s,
        u"Answer every transcription stream with the words of this file instead of recognising speech."_s, u"file"_s);
    parser.addOption(portOption);
    parser.addOption(scriptOption);
    parser.process(application);

    if (parser.positionalArguments().size() != 1) {
        printError(u"give the folder of the service's data"_s);
        return 2;
    }
    bool validPort = false;
    const uint port = parser.value(portOption).toUInt(&validPort);
    if (!validPort || port == 0 || port > 65533) {
        printError(u"the port must be between 1 and 65533"_s);
        return 2;
    }
    DevServiceOptions options;
    options.folder = parser.positionalArguments().first();
    options.port = quint16(port);
    if (parser.isSet(scriptOption)) {
        QFile script(parser.value(scriptOption));
        if (!script.open(QIODevice::ReadOnly)) {
            printError(u"cannot read the script "_s + script.fileName() + u": "_s + script.errorString());
            return 2;
        }
        static const QRegularExpression space(u"\\s+"_s);
        options.script = QString::fromUtf8(script.readAll()).split(space, Qt::SkipEmptyParts);
    } else if (!SphinxTranscriber::modelAvailable()) {
        printError(u"the speech model is missing (Debian package pocketsphinx-en-us); transcripts stay empty"_s);
    }

    if (::pipe(signalPipe) != 0) {
        printError(u"cannot watch for signals"_s);
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    std::signal(SIGINT, forwardSignal);
    std::signal(SIGTERM, forwardSignal);
    try {
        DevService service(options);
        std::fputs(
            qPrintable(u"Kestrelune local service\n  API:            "_s + service.apiRoot().toString()
                + u"\n  web sign-in:    "_s + service.webAppURL().toString() + u"/login"_s + u"\n  transcription:  "_s
                + service.proxyRoot().toString() + (options.script ? u" (scripted)"_s : u" (pocketsphinx)"_s)
                + u"\n  realtime data:  "_s + service.realtimeDatabaseURL().toString() + u"\n  data folder:    "_s
                + options.folder + u"\nSign in with any e-mail address; the sign-in codes appear here.\n"_s),
            stdout);
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const DevServiceError &error) {
        printError(error.errorDescription());
    } catch (const std::exception &error) {
        printError(QString::fromUtf8(error.what()));
    }
    return 1;
}
