#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>
#include <utility>

namespace kestrelune::devservice {

// Turns the audio of one proxy connection (16 kHz mono 16-bit little-endian) into the proxy's token
// messages: each message carries the tokens that became final since the last one, then the words
// still open as non-final tokens, as the real proxy does.
class StreamTranscriber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~StreamTranscriber() override = default;

    virtual void addAudio(const QByteArray &pcm) = 0;
    // The client ended the stream: whatever is open becomes final, then "finished" follows.
    virtual void finish() = 0;

Q_SIGNALS:
    // One server message ({"tokens": [...]}).
    void message(const QJsonObject &message);
    void finished();
};

// Milliseconds of audio in this many bytes of the stream's format.
[[nodiscard]] qint64 audioMilliseconds(qint64 bytes);
// Whether a slice of samples holds more than silence (a level a quiet room stays under).
[[nodiscard]] bool holdsSound(QByteArrayView pcm);
[[nodiscard]] QJsonObject tokenObject(const QString &text, bool isFinal, qint64 startMs, qint64 endMs);

// Answers every stream with the words of a script, one word per 300 ms of sound received (silence
// does not count), so a test that plays sound sees exactly the scripted words.
class ScriptedTranscriber : public StreamTranscriber {
    Q_OBJECT

public:
    ScriptedTranscriber(QStringList words, QObject *parent = nullptr);

    void addAudio(const QByteArray &pcm) override;
    void finish() override;

    static constexpr qint64 millisecondsPerWord = 300;

private:
    QStringList m_words;
    qsizetype m_nextWord = 0;
    qint64 m_receivedMs = 0;
    qint64 m_soundMs = 0;
    // The word shown as non-final, with its start.
    std::optional<std::pair<QString, qint64>> m_open;
    QByteArray m_remainder;
};

class SpeechRecognizerWorker;

// Recognises the stream with pocketsphinx on a thread of its own: words of an utterance show as
// non-final while it is spoken and become final when the speaker pauses.
class SphinxTranscriber : public StreamTranscriber {
    Q_OBJECT

public:
    explicit SphinxTranscriber(QObject *parent = nullptr);
    ~SphinxTranscriber() override;

    void addAudio(const QByteArray &pcm) override;
    void finish() override;

    // The model folder and dictionary of Debian's pocketsphinx-en-us; empty when not installed.
    [[nodiscard]] static bool modelAvailable();

private:
    void hypothesis(const QString &text, bool isFinal, qint64 startMs, qint64 endMs);

    QThread m_thread;
    SpeechRecognizerWorker *m_worker = nullptr;
};

} // namespace kestrelune::devservice
