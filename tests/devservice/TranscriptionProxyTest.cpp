/*
 * Streams 16 kHz PCM through the local service's live transcription socket and checks the words
 * that come back, first against a script and then with the real recogniser. A ProxyStream gets a
 * token, opens the socket and only stores the raw messages; they are parsed again whenever
 * events() or committedText() is called. The order is to construct a stream, check opened, send
 * sound, call finish() and then read the words. The socket's callbacks run on the Qt event loop,
 * so the flags and messages change only while a wait is spinning it.
 */
#include "DevServiceFixture.h"
#include "StreamTranscriber.h"

#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include "model/RealtimeProxyTokenResponse.h"
#include "transcription/SonioxMessageProtocol.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int sampleRate = 16'000;

QByteArray silence(int milliseconds)
{
    // Two bytes a sample: 600 ms gives 9600 samples, so 19200 bytes. The product is taken before
    // the division to keep it exact, and would overflow an int above 134217 ms.
    return QByteArray(milliseconds * sampleRate / 1000 * 2, '\0');
}

QByteArray tone(int milliseconds)
{
    QByteArray pcm;
    const int count = milliseconds * sampleRate / 1000;
    for (int i = 0; i < count; ++i) {
        // A 440 Hz sine with its peak at 9000, well inside the range of 16 bits, so rounding
        // cannot overflow the sample.
        const auto sample = qint16(std::lround(9000 * std::sin(2 * M_PI * 440 * i / sampleRate)));
        pcm.append(reinterpret_cast<const char *>(&sample), 2);
    }
    return pcm;
}

// One transcription stream as the app opens it: a proxy token from the REST API, then the socket.
class ProxyStream {
public:
    // Without reusedToken a fresh token is fetched; with it the same token is presented again. The
    // constructor returns once the socket has opened or closed, or after ten seconds, so a caller
    // has to check opened itself.
    ProxyStream(DevServiceFixture &local, const std::optional<QString> &reusedToken = std::nullopt)
    {
        token = reusedToken ? *reusedToken
                            : waitForTask(local.client->request<RealtimeProxyTokenResponse>(
                                              u"/auth/realtime-proxy-token"_s, HTTPMethod::get))
                                  .token;
        // The lambdas hold this, so a stream has to stay where it was built while its socket is
        // alive.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages.append(text);
            if (std::holds_alternative<SonioxMessageProtocol::Finished>(
                    SonioxMessageProtocol::parseServerMessage(text))) {
                finished = true;
            }
        });
        // Neither flag is ever reset: a stream that opened and was then closed has both set.
        QObject::connect(&socket, &QWebSocket::connected, [this] { opened = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QUrl url = local.service->proxyRoot();
        url.setPath(u"/ws/auth/transcribe"_s);
        url.setQuery(u"token="_s + token + u"&diarization=false"_s);
        socket.open(url);
        // A refused stream may be closed again before anyone looks.
        static_cast<void>(QTest::qWaitFor([this] { return opened || closed; }, 10000));
    }

    // In slices of 100 ms, as the app's packetizer sends them.
    void send(const QByteArray &pcm)
    {
        // 1600 samples of two bytes, so 3200 bytes a message; 600 ms of silence goes out as six.
        // The last slice may be shorter, since mid() stops at the end of the data.
        const qsizetype slice = sampleRate / 10 * 2;
        for (qsizetype offset = 0; offset < pcm.size(); offset += slice) {
            socket.sendBinaryMessage(pcm.mid(offset, slice));
        }
    }

    // The recogniser loads its model and decodes everything sent before it answers the end: seconds
    // of processor time, which a machine busy with other tests stretches to minutes.
    bool finish()
    {
        // An empty text message marks the end of the sound. The socket stays open on this side,
        // and false means the closing answer did not come in time.
        socket.sendTextMessage(QString());
        return QTest::qWaitFor([this] { return finished; }, 180'000);
    }

    [[nodiscard]] std::vector<TranscriptionEvent> events() const
    {
        // Messages that hold no tokens, such as the finished one or an error, add nothing here.
        std::vector<TranscriptionEvent> all;
        for (const QString &text : messages) {
            const auto message = SonioxMessageProtocol::parseServerMessage(text);
            if (const auto *tokens = std::get_if<SonioxMessageProtocol::Tokens>(&message)) {
                for (TranscriptionEvent &event : SonioxMessageProtocol::eventsForTokens(tokens->tokens, false)) {
                    all.push_back(std::move(event));
                }
            }
        }
        return all;
    }

    [[nodiscard]] QString committedText() const
    {
        QString text;
        for (const TranscriptionEvent &event : events()) {
            // Both committed forms count and partial ones are passed over, since their words come
            // again once committed. The pieces are joined without a separator, so the spaces
            // between words have to come from the service.
            if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
                text += committed->text;
            } else if (const auto *plain = event.as<TranscriptionEvent::CommittedTranscript>()) {
                text += plain->text;
            }
        }
        return text;
    }

    // Kept so that a test can present it a second time.
    QString token;
    QWebSocket socket;
    QStringList messages;
    bool opened = false;
    bool finished = false;
    bool closed = false;
};

} // namespace

class TranscriptionProxyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scriptedWordsFollowTheSoundReceived()
    {
        devservice::DevServiceOptions options;
        options.script = QStringList { u"alpha"_s, u"beta"_s, u"gamma"_s, u"delta"_s };
        DevServiceFixture local(options);
        local.signIn(u"ada@example.org"_s);
        ProxyStream stream(local);
        QVERIFY(stream.opened);
        stream.send(silence(600));
        // A keep-alive in the middle of the sound must neither end the stream nor disturb the
        // words.
        stream.socket.sendBinaryMessage(SonioxMessageProtocol::keepAliveMessage());
        // Three words' worth of sound: the fourth word is never reached.
        stream.send(tone(900) + silence(400));
        QVERIFY(stream.finish());

        QCOMPARE(stream.committedText(), u"alpha beta gamma"_s);
        const auto events = stream.events();
        // committedText() leaves partial results out, so their arrival needs a check of its own.
        QVERIFY(std::any_of(events.begin(), events.end(), [](const TranscriptionEvent &event) {
            return event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>() != nullptr;
        }));
        const auto first = std::find_if(events.begin(), events.end(), [](const TranscriptionEvent &event) {
            return event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>() != nullptr;
        });
        // A missing start time reads as 0 below and fails the bound, which is the 600 ms of
        // leading silence.
        QVERIFY(first != events.end());
        // The silence before the sound counts in the times, not in the words.
        QVERIFY(first->as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()->startMs.value_or(0) >= 600);
        // The test never closes the socket, so the close has to come from the service.
        QVERIFY(QTest::qWaitFor([&] { return stream.closed; }, 10000));
    }

    void proxyTokenOpensOneStreamOnly()
    {
        devservice::DevServiceOptions options;
        options.script = QStringList { u"alpha"_s };
        DevServiceFixture local(options);
        local.signIn(u"ada@example.org"_s);
        QString used;
        {
            // The block ends the first stream without any sound or finish(): opening it is enough
            // to use up the token.
            ProxyStream stream(local);
            QVERIFY(stream.opened);
            used = stream.token;
        }
        ProxyStream replay(local, used);
        // The refusal is expected as a message on the socket, so the test waits for one instead of
        // looking at opened.
        QVERIFY(QTest::qWaitFor([&] { return !replay.messages.isEmpty(); }, 10000));
        const auto message = SonioxMessageProtocol::parseServerMessage(replay.messages.front());
        QVERIFY(std::holds_alternative<SonioxMessageProtocol::ServerError>(message));
    }

    void recogniserCommitsWordsForSpeechAndNothingForSilence()
    {
        // No script is set in this test. A missing model or tool fails it instead of skipping it.
        QVERIFY2(devservice::SphinxTranscriber::modelAvailable(), "pocketsphinx-en-us is not installed");
        const QString espeak = QStandardPaths::findExecutable(u"espeak-ng"_s);
        const QString sox = QStandardPaths::findExecutable(u"sox"_s);
        QVERIFY2(!espeak.isEmpty() && !sox.isEmpty(), "espeak-ng and sox are needed");
        QTemporaryDir folder;
        const QString wave = folder.filePath(u"speech.wav"_s);
        const QString raw = folder.filePath(u"speech.raw"_s);
        QCOMPARE(QProcess::execute(espeak,
                     { u"-w"_s, wave, u"Hello world. Please record this note about the meeting tomorrow morning."_s }),
            0);
        // The socket takes bare samples, so the wave file's header is dropped and the speech is
        // brought to the rate, width and single channel that sampleRate and send() assume.
        QCOMPARE(QProcess::execute(sox,
                     { wave, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, u"-e"_s, u"signed-integer"_s,
                         u"-t"_s, u"raw"_s, raw }),
            0);
        QFile speechFile(raw);
        QVERIFY(speechFile.open(QIODevice::ReadOnly));
        const QByteArray speech = speechFile.readAll();
        // More than one second of sound, which catches a conversion that ran but wrote next to
        // nothing.
        QVERIFY(speech.size() > sampleRate * 2);

        DevServiceFixture local;
        local.signIn(u"ada@example.org"_s);
        ProxyStream spoken(local);
        QVERIFY(spoken.opened);
        spoken.send(silence(500) + speech + silence(1500));
        QVERIFY(spoken.finish());
        // Any words will do: the recogniser's exact wording is not compared, and the raw messages
        // are shown if there are none.
        QVERIFY2(!spoken.committedText().trimmed().isEmpty(), qPrintable(spoken.messages.join(u'\n')));

        // A second stream with a token of its own, so nothing said in the first can count here.
        ProxyStream quiet(local);
        QVERIFY(quiet.opened);
        quiet.send(silence(3000));
        QVERIFY(quiet.finish());
        QCOMPARE(quiet.committedText(), QString());
    }
};

KESTRELUNE_TEST_CLASS(TranscriptionProxyTest)

#include "TranscriptionProxyTest.moc"
