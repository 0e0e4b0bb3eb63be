/*
 * Turns streamed PCM audio into JSON token messages, in two ways. ScriptedTranscriber releases
 * given words at a pace set by the amount of sound heard, on the caller's thread.
 * SphinxTranscriber queues its calls to a worker on a thread of its own, which feeds a
 * PocketSphinx decoder from a shared pool and sends hypotheses back as signals. Both report open
 * text as not final, repeat it as final once it is settled, and emit finished after the last
 * message.
 */
#include "StreamTranscriber.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMetaObject>

#include <pocketsphinx.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

constexpr qint64 bytesPerMillisecond = 32; // 16 kHz, 16-bit mono
// 20 ms of audio, 640 bytes or 320 samples.
constexpr qint64 sliceBytes = 20 * bytesPerMillisecond;

const QString modelFolder = u"/usr/share/pocketsphinx/model/en-us"_s;

QJsonObject tokensMessage(const QJsonArray &tokens)
{
    return QJsonObject { { u"tokens"_s, tokens } };
}

} // namespace

qint64 audioMilliseconds(qint64 bytes)
{
    return bytes / bytesPerMillisecond;
}

bool holdsSound(QByteArrayView pcm)
{
    // An odd last byte is left out, and input without a full sample counts as silence.
    const qsizetype count = pcm.size() / 2;
    if (count == 0) {
        return false;
    }
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        qint16 sample = 0;
        // The bytes may not be aligned for a 16-bit read, so each sample is copied out.
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        sum += double(sample) * sample;
    }
    // About -50 dBFS: room noise of a pipe or a muted device stays below.
    return std::sqrt(sum / double(count)) > 100.0;
}

QJsonObject tokenObject(const QString &text, bool isFinal, qint64 startMs, qint64 endMs)
{
    return QJsonObject { { u"text"_s, text }, { u"is_final"_s, isFinal }, { u"start_ms"_s, startMs },
        { u"end_ms"_s, endMs }, { u"speaker"_s, u"1"_s } };
}

ScriptedTranscriber::ScriptedTranscriber(QStringList words, QObject *parent)
    : StreamTranscriber(parent)
    , m_words(std::move(words))
{
}

void ScriptedTranscriber::addAudio(const QByteArray &pcm)
{
    m_remainder += pcm;
    QJsonArray tokens;
    // Audio is judged in whole slices whatever the size of the chunks: 1000 bytes give one slice,
    // and 360 bytes wait for the next call.
    while (m_remainder.size() >= sliceBytes) {
        const QByteArrayView slice(m_remainder.constData(), sliceBytes);
        m_receivedMs += audioMilliseconds(sliceBytes);
        if (holdsSound(slice)) {
            m_soundMs += audioMilliseconds(sliceBytes);
        }
        m_remainder.remove(0, sliceBytes);
        // Words fall due by sound, not by elapsed time: silence moves the received time on but
        // brings no word nearer. The word at index 2 needs three times millisecondsPerWord of
        // sound.
        if (m_nextWord < m_words.size() && m_soundMs >= (m_nextWord + 1) * millisecondsPerWord) {
            // The arrival of the next word settles the one before it, whose final token ends at
            // this moment.
            if (m_open) {
                tokens.append(tokenObject(m_open->first, true, m_open->second, m_receivedMs));
            }
            // Each word but the first carries a leading space, so the texts can simply be joined.
            const QString text = m_nextWord == 0 ? m_words.at(m_nextWord) : u' ' + m_words.at(m_nextWord);
            m_open = std::pair { text, m_receivedMs };
            ++m_nextWord;
        }
    }
    if (tokens.isEmpty() && !m_open) {
        return;
    }
    // The open word is sent again with every call, its end moved up to the audio received so far.
    if (m_open) {
        tokens.append(tokenObject(m_open->first, false, m_open->second, m_receivedMs));
    }
    Q_EMIT message(tokensMessage(tokens));
}

void ScriptedTranscriber::finish()
{
    // No further word will come to settle the open one, so it is made final here. Audio short of a
    // full slice is not counted.
    if (m_open) {
        Q_EMIT message(tokensMessage({ tokenObject(m_open->first, true, m_open->second, m_receivedMs) }));
        m_open.reset();
    }
    Q_EMIT finished();
}

// Decoders of finished streams, handed to the next ones: loading the model takes seconds, and a
// recording opens two streams at once.
class DecoderPool {
public:
    static DecoderPool &shared()
    {
        static DecoderPool pool;
        return pool;
    }

    ~DecoderPool()
    {
        for (ps_decoder_t *decoder : m_free) {
            ps_free(decoder);
        }
    }

    // Null when the model cannot be loaded.
    ps_decoder_t *take()
    {
        {
            // The lock covers just the look into the list. Holding it while a model loads would
            // stall the other streams for seconds.
            const std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                ps_decoder_t *decoder = m_free.back();
                m_free.pop_back();
                return decoder;
            }
        }
        // The paths are kept in named variables because the configuration call gets bare pointers
        // into them.
        const QByteArray hmm = (modelFolder + u"/en-us"_s).toUtf8();
        const QByteArray lm = (modelFolder + u"/en-us.lm.bin"_s).toUtf8();
        const QByteArray dict = (modelFolder + u"/cmudict-en-us.dict"_s).toUtf8();
        cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
            "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
        if (!config) {
            return nullptr;
        }
        // The decoder keeps its own reference to the configuration.
        ps_decoder_t *decoder = ps_init(config);
        cmd_ln_free_r(config);
        return decoder;
    }

    // Between utterances only.
    void give(ps_decoder_t *decoder)
    {
        // Workers on different threads share the pool, so returning a decoder takes the lock too.
        const std::lock_guard lock(m_mutex);
        m_free.push_back(decoder);
    }

private:
    std::mutex m_mutex;
    std::vector<ps_decoder_t *> m_free;
};

// Lives on the transcriber's thread; every call arrives queued, in order.
class SpeechRecognizerWorker : public QObject {
    Q_OBJECT

public:
    SpeechRecognizerWorker() = default;

    ~SpeechRecognizerWorker() override
    {
        // A held decoder has an utterance open, since every end elsewhere in this class is
        // followed by a new start. It is closed here because the next owner begins with
        // ps_start_utt.
        if (m_decoder) {
            ps_end_utt(m_decoder);
            DecoderPool::shared().give(m_decoder);
        }
    }

    void addAudio(const QByteArray &pcm)
    {
        // Taken here, on this thread: loading a model takes seconds.
        if (!m_decoder && !m_finished) {
            // If no decoder can be had, this chunk is dropped and the next one tries again.
            m_decoder = DecoderPool::shared().take();
            if (m_decoder) {
                ps_start_utt(m_decoder);
            }
        }
        if (!m_decoder || m_finished) {
            return;
        }
        const qsizetype samples = pcm.size() / 2;
        // The copy gives the decoder aligned samples; an odd last byte is dropped.
        std::vector<int16> buffer(static_cast<size_t>(samples));
        std::memcpy(buffer.data(), pcm.constData(), static_cast<size_t>(samples) * 2);
        // The two flags ask for the search to run now and say that this is not the whole
        // utterance.
        ps_process_raw(m_decoder, buffer.data(), buffer.size(), FALSE, FALSE);
        m_receivedMs += audioMilliseconds(samples * 2);
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
        if (inSpeech && !m_inUtterance) {
            m_inUtterance = true;
            // The received time already includes this chunk, so the start is the end of the chunk
            // in which speech was noticed.
            m_utteranceStartMs = m_receivedMs;
        }
        if (inSpeech) {
            if (const char *partial = ps_get_hyp(m_decoder, nullptr); partial && *partial) {
                Q_EMIT hypothesis(QString::fromUtf8(partial), false, m_utteranceStartMs, m_receivedMs);
            }
        } else if (m_inUtterance) {
            // Silence after speech closes the utterance, and a new one must be open before the
            // next chunk can be processed.
            endUtterance();
            ps_start_utt(m_decoder);
        }
    }

    void finish()
    {
        // The open utterance is settled before finished is emitted, so its final text arrives
        // first. Restarting keeps the decoder in the state the destructor expects.
        if (m_decoder && m_inUtterance) {
            endUtterance();
            ps_start_utt(m_decoder);
        }
        m_finished = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void hypothesis(const QString &text, bool isFinal, qint64 startMs, qint64 endMs);
    void finished();

private:
    void endUtterance()
    {
        // The utterance has to end before the hypothesis is read, so that the result is the final
        // one for all its audio.
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        if (const char *text = ps_get_hyp(m_decoder, nullptr); text && *text) {
            Q_EMIT hypothesis(QString::fromUtf8(text), true, m_utteranceStartMs, m_receivedMs);
        }
    }

    ps_decoder_t *m_decoder = nullptr;
    bool m_finished = false;
    bool m_inUtterance = false;
    qint64 m_utteranceStartMs = 0;
    qint64 m_receivedMs = 0;
};

SphinxTranscriber::SphinxTranscriber(QObject *parent)
    : StreamTranscriber(parent)
    , m_worker(new SpeechRecognizerWorker)
{
    // The worker has no parent, because an object with one cannot be moved to another thread. It
    // is deleted on its own thread when that finishes, which also returns its decoder to the pool.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // Sender and receiver live on different threads, so these signals are delivered queued and in
    // order: the last hypothesis comes before finished.
    connect(m_worker, &SpeechRecognizerWorker::hypothesis, this, &SphinxTranscriber::hypothesis);
    connect(m_worker, &SpeechRecognizerWorker::finished, this, &StreamTranscriber::finished);
    m_thread.start();
}

SphinxTranscriber::~SphinxTranscriber()
{
    m_thread.quit();
    // The thread is a member and must have stopped before it is destroyed; a decoding call in
    // progress is waited for.
    m_thread.wait();
}

void SphinxTranscriber::addAudio(const QByteArray &pcm)
{
    // The lambda holds its own copy of the byte array, so the audio remains valid until the worker
    // gets to it.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, pcm] { worker->addAudio(pcm); }, Qt::QueuedConnection);
}

void SphinxTranscriber::finish()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->finish(); }, Qt::QueuedConnection);
}

bool SphinxTranscriber::modelAvailable()
{
    // This looks for the files without loading them, so it is quick, but a damaged model still
    // shows up only in take().
    return QFileInfo(modelFolder + u"/en-us.lm.bin"_s).isFile()
        && QFileInfo(modelFolder + u"/cmudict-en-us.dict"_s).isFile() && QDir(modelFolder + u"/en-us"_s).exists();
}

void SphinxTranscriber::hypothesis(const QString &text, bool isFinal, qint64 startMs, qint64 endMs)
{
    // One token per utterance: its words as the recogniser heard them so far.
    Q_EMIT message(tokensMessage({ tokenObject(text + (isFinal ? u" "_s : QString()), isFinal, startMs, endMs) }));
}

} // namespace kestrelune::devservice

#include "StreamTranscriber.moc"
