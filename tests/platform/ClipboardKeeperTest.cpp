#include "platform/x11/ClipboardKeeperStream.h"
#include "support/ClipboardOwnerQuery.h"
#include "support/PasteTargetProcess.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

namespace stream = kestrelune::x11::clipboardkeeper;

constexpr qsizetype megabyte = 1024 * 1024;

// Returns once xclip, which takes the clipboard after its start has returned, serves the text.
bool putOnClipboard(const QByteArray &text)
{
    runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-t"_s, u"UTF8_STRING"_s, u"-i"_s }, text);
    return QTest::qWaitFor([&text] { return clipboardAs(u"UTF8_STRING"_s) == text; }, 10'000);
}

// Text of exactly `size` bytes of UTF-8, with characters beyond ASCII that STRING carries as Latin-1.
QByteArray textOfSize(qsizetype size)
{
    const QByteArray line = "Café au lait, dictated at the desk.\n";
    QByteArray text = line.repeated(size / line.size() + 1).left(size);
    // Not a character cut in two.
    if (!text.isEmpty() && static_cast<unsigned char>(text.back()) >= 0xC0) {
        text.back() = '.';
    }
    return text;
}

QByteArray bytesOfSize(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes) {
        byte = char(generator.generate());
    }
    return bytes;
}

// The most one request to the display's server carries, in bytes.
qsizetype oneRequest()
{
    const OwnXcbConnection connection(xcb_connect(nullptr, nullptr));
    return qsizetype(xcb_get_maximum_request_length(connection.get())) * 4;
}

// A program started with descriptors of the test's choosing for its standard streams; killed if it
// is still running when the object goes.
class Spawned {
public:
    Spawned(const QString &program, const QStringList &arguments, int input, int output, int error)
    {
        QList<QByteArray> strings { QFile::encodeName(program) };
        for (const QString &argument : arguments) {
            strings.append(argument.toLocal8Bit());
        }
        std::vector<char *> argv;
        for (QByteArray &string : strings) {
            argv.push_back(string.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
        if (posix_spawn(&m_pid, argv.front(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Spawned()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    [[nodiscard]] bool isStarted() const { return m_pid > 0; }

    // Its exit code once it has ended; nothing when it has not ended in time or was killed.
    std::optional<int> exitCode()
    {
        int status = 0;
        if (!QTest::qWaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 20'000)) {
            return std::nullopt;
        }
        m_pid = -1;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }

private:
    pid_t m_pid = -1;
};

// Both ends of a pipe, closed with the object; the test keeps only the reading end once the other is
// passed on.
struct Pipe {
    Pipe() { static_cast<void>(pipe2(ends, O_CLOEXEC)); }
    ~Pipe()
    {
        closeWritingEnd();
        close(ends[0]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    void closeWritingEnd()
    {
        if (ends[1] >= 0) {
            close(ends[1]);
            ends[1] = -1;
        }
    }

    // All that comes through up to the end, once every writer has closed it; nothing when a writer
    // still holds it open after the timeout.
    std::optional<QByteArray> readToEnd(std::chrono::milliseconds timeout) const
    {
        QByteArray received;
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            pollfd readable { ends[0], POLLIN, 0 };
            if (poll(&readable, 1, int(deadline.remainingTime())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got <= 0) {
                return received;
            }
            received.append(chunk, got);
        }
    }

    int ends[2] = { -1, -1 };
};

// A format's name and the length of its data, as the keeper's stream carries them before the data.
QByteArray formatHead(const QByteArray &name, stream::DataLength dataLength)
{
    const auto nameLength = stream::NameLength(name.size());
    QByteArray head(reinterpret_cast<const char *>(&nameLength), sizeof nameLength);
    head.append(name);
    head.append(reinterpret_cast<const char *>(&dataLength), sizeof dataLength);
    return head;
}

QString beside(const QString &program)
{
    return QCoreApplication::applicationDirPath() + u'/' + program;
}

} // namespace

// The clipboard keeper, on an X server of the test's own: an application hands it the clipboard and
// ends, and other clients read the clipboard from the keeper.
class ClipboardKeeperTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    // The file of `bytes` in the test's folder, named `name`.
    QString fileOf(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return {};
        }
        return path;
    }

    // The arguments that have the hand-over helper offer `text` as text and `bytes` in a format of
    // no meaning to the keeper.
    QStringList contentArguments(const QByteArray &text, const QByteArray &bytes) const
    {
        return { u"text/plain"_s, fileOf(u"text"_s, text), u"application/octet-stream"_s, fileOf(u"bytes"_s, bytes) };
    }

    // A copy made later ends the keeper, which would otherwise answer the next case's requests.
    static void endKeeper(pid_t keeper)
    {
        static_cast<void>(putOnClipboard("copied later"));
        static_cast<void>(QTest::qWaitFor([keeper] { return processHasEnded(keeper); }, 10'000));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void servesEveryFormatWholeAfterTheApplicationEnded_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("bytesSize");
        QTest::newRow("small") << qsizetype(11) << qsizetype(11);
        QTest::newRow("just over one request") << oneRequest() + 1 << oneRequest() + 1;
        QTest::newRow("20 MB") << 20 * megabyte << 20 * megabyte;
        // The text is something to keep: an owner may offer a format empty beside it.
        QTest::newRow("beside a format with no data") << qsizetype(11) << qsizetype(0);
    }

    void servesEveryFormatWholeAfterTheApplicationEnded()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, bytesSize);
        const QByteArray text = textOfSize(size);
        const QByteArray bytes = bytesOfSize(bytesSize);
        QCOMPARE(
            runTool(beside(u"kestrelune_clipboard_handover"_s), contentArguments(text, bytes)), QByteArray("kept\n"));

        const ClipboardOwnerQuery owner;
        const std::optional<pid_t> keeper = owner.ownerProcess();
        QVERIFY2(keeper && !processHasEnded(*keeper), "no process holds the clipboard");
        const auto ended = qScopeGuard([&keeper] { endKeeper(*keeper); });
        for (const QString &target : { u"UTF8_STRING"_s, u"TEXT"_s, u"text/plain"_s }) {
            const QByteArray read = clipboardAs(target);
            QVERIFY2(read == text, qPrintable(u"%1: %2 bytes read of %3"_s.arg(target).arg(read.size()).arg(size)));
        }
        const QByteArray latin1 = QString::fromUtf8(text).toLatin1();
        const QByteArray readAsString = clipboardAs(u"STRING"_s);
        QVERIFY2(readAsString == latin1,
            qPrintable(u"STRING: %1 bytes read of %2"_s.arg(readAsString.size()).arg(latin1.size())));
        const QByteArray readAsBytes = clipboardAs(u"application/octet-stream"_s);
        QVERIFY2(readAsBytes == bytes,
            qPrintable(u"application/octet-stream: %1 bytes read of %2"_s.arg(readAsBytes.size()).arg(bytesSize)));
    }

    // A requestor that asks for a large format piece by piece and then takes no more pieces, nor goes,
    // keeps no other client from the clipboard; nor does it once it has gone.
    void aStalledRequestorHoldsUpNoOther()
    {
        const QByteArray text = textOfSize(20 * megabyte);
        QCOMPARE(runTool(beside(u"kestrelune_clipboard_handover"_s), { u"text/plain"_s, fileOf(u"text"_s, text) }),
            QByteArray("kept\n"));
        const ClipboardOwnerQuery owner;
        const std::optional<pid_t> keeper = owner.ownerProcess();
        QVERIFY(keeper);
        const auto ended = qScopeGuard([&keeper] { endKeeper(*keeper); });

        OwnXcbConnection stalled(xcb_connect(nullptr, nullptr));
        xcb_connection_t *connection = stalled.get();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t window = xcb_generate_id(connection);
        const quint32 events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        const xcb_atom_t property = x11::internAtom(connection, "KESTRELUNE_TEST_PASTE");
        xcb_convert_selection(connection, window, x11::internAtom(connection, "CLIPBOARD"),
            x11::internAtom(connection, "UTF8_STRING"), property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        bool answered = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                    answered = answered || (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
                    std::free(event);
                }
                return answered;
            },
            10'000));
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        QVERIFY(reply);
        const xcb_atom_t type = reply->type;
        std::free(reply);
        QCOMPARE(type, x11::internAtom(connection, "INCR"));

        QCOMPARE(clipboardAs(u"UTF8_STRING"_s).size(), text.size());
        stalled.reset();
        QVERIFY(clipboardAs(u"UTF8_STRING"_s) == text);
        QVERIFY(!processHasEnded(*keeper));
    }

    // The application's standard streams end with the application: a pipe from them reaches its end
    // although the keeper it started lives on.
    void theKeeperHoldsNoneOfTheApplicationsStreams()
    {
        Pipe output;
        const int nowhere = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto closed = qScopeGuard([nowhere] { close(nowhere); });
        Spawned application(beside(u"kestrelune_clipboard_handover"_s),
            contentArguments(textOfSize(1000), bytesOfSize(1000)), nowhere, output.ends[1], output.ends[1]);
        QVERIFY(application.isStarted());
        output.closeWritingEnd();
        QCOMPARE(application.exitCode(), std::optional<int>(0));

        const ClipboardOwnerQuery owner;
        const std::optional<pid_t> keeper = owner.ownerProcess();
        QVERIFY2(keeper && !processHasEnded(*keeper), "no process holds the clipboard");
        const auto ended = qScopeGuard([&keeper] { endKeeper(*keeper); });
        const std::optional<QByteArray> said = output.readToEnd(std::chrono::seconds(10));
        QVERIFY2(said, "the application's standard output or error is still open after its end");
        QVERIFY2(said->endsWith("kept\n"), said->constData());
        QVERIFY(!processHasEnded(*keeper));
    }

    // Formats without a byte of data are nothing to keep: the application starts no keeper for them.
    void formatsWithNoDataStartNoKeeper()
    {
        QCOMPARE(
            runTool(beside(u"kestrelune_clipboard_handover"_s), contentArguments({}, {})), QByteArray("not needed\n"));
    }

    void contentItCannotKeepLeavesTheClipboardAsItWas_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QList<quint64>>("sizes");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("one format over the bound")
            << QByteArray() << QList<quint64> { stream::maxContentLength + 1 } << QByteArray("more than 256 MiB");
        QTest::newRow("formats together over the bound")
            << QByteArray() << QList<quint64> { 1024, stream::maxContentLength - 1024 + 1 }
            << QByteArray("more than 256 MiB");
        QTest::newRow("nothing") << QByteArray() << QList<quint64> {} << QByteArray("holds no content");
        QTest::newRow("one format with no data")
            << formatHead("text/plain", 0) << QList<quint64> {} << QByteArray("no format holds any data");
        QTest::newRow("formats with no data") << formatHead("text/plain", 0) + formatHead("text/html", 0)
                                              << QList<quint64> {} << QByteArray("no format holds any data");
        QTest::newRow("ends within a name's length") << QByteArray(sizeof(stream::NameLength) - 1, '\x0A')
                                                     << QList<quint64> {} << QByteArray("ends within a format");
        QTest::newRow("ends within a name")
            << formatHead("text/plain", 0).left(8) << QList<quint64> {} << QByteArray("ends within a format");
        QTest::newRow("ends within the data")
            << formatHead("text/plain", 100) + "copied now" << QList<quint64> {} << QByteArray("ends within a format");
        QTest::newRow("ends after a whole format, within the next")
            << formatHead("text/plain", 3) + "now" + formatHead("text/html", 0).left(6) << QList<quint64> {}
            << QByteArray("ends within a format");
        QTest::newRow("a name of no length")
            << formatHead("", 3) + "now" << QList<quint64> {} << QByteArray("name is empty or longer than 4096 bytes");
        QTest::newRow("a name longer than any") << formatHead(QByteArray(stream::maxNameLength + 1, 'a'), 3)
                + "now" << QList<quint64> {} << QByteArray("name is empty or longer than 4096 bytes");
    }

    // Content the keeper cannot keep (none, no byte of data, cut short, not of the stream's form, over
    // its bound): it says why in one line and ends, and the clipboard stays with the client that had
    // it. `start` is sent as it is, then a format of each of `sizes`, until the keeper stops reading.
    void contentItCannotKeepLeavesTheClipboardAsItWas()
    {
        QFETCH(QByteArray, start);
        QFETCH(QList<quint64>, sizes);
        QFETCH(QByteArray, reason);
        QVERIFY(putOnClipboard("copied before"));
        const ClipboardOwnerQuery owner;
        const quint32 before = owner.owner();
        QVERIFY(before != XCB_NONE);

        int input[2] = { -1, -1 };
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0);
        const auto closed = qScopeGuard([&input] {
            close(input[0]);
            if (input[1] >= 0) {
                close(input[1]);
            }
        });
        Pipe output;
        Pipe error;
        Spawned keeper(beside(QLatin1StringView(stream::programName)),
            { QString::fromLocal8Bit(qgetenv("DISPLAY")), QString::number(before) }, input[1], output.ends[1],
            error.ends[1]);
        QVERIFY(keeper.isStarted());
        close(input[1]);
        input[1] = -1;
        output.closeWritingEnd();
        error.closeWritingEnd();

        const QByteArray chunk(megabyte, 'a');
        const auto send = [&input](const char *bytes, std::size_t size) {
            return ::send(input[0], bytes, size, MSG_NOSIGNAL) == ssize_t(size);
        };
        bool sending = send(start.constData(), std::size_t(start.size()));
        for (qsizetype i = 0; sending && i < sizes.size(); ++i) {
            const QByteArray head = formatHead(i == 0 ? "text/plain" : "application/octet-stream", sizes.at(i));
            sending = send(head.constData(), std::size_t(head.size()));
            for (quint64 left = sizes.at(i); sending && left > 0;) {
                const std::size_t size = std::min<quint64>(left, quint64(chunk.size()));
                sending = send(chunk.constData(), size);
                left -= size;
            }
        }
        shutdown(input[0], SHUT_WR);

        const std::optional<QByteArray> owns = output.readToEnd(std::chrono::seconds(20));
        QVERIFY2(owns && owns->isEmpty(),
            owns ? "the keeper said it owns the clipboard" : "the keeper still holds its standard output");
        const std::optional<int> exitCode = keeper.exitCode();
        QVERIFY(exitCode && *exitCode != 0);
        const std::optional<QByteArray> said = error.readToEnd(std::chrono::seconds(10));
        QVERIFY(said);
        QVERIFY2(said->contains(reason) && said->count('\n') == 1 && said->endsWith('\n'),
            qPrintable(u"standard error: \"%1\""_s.arg(QString::fromUtf8(*said))));
        QCOMPARE(owner.owner(), before);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), QByteArray("copied before"));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(ClipboardKeeperTest)

#include "ClipboardKeeperTest.moc"
