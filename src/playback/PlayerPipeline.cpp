#include "playback/PlayerPipeline.h"

#include "playback/LibraryPreload.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <gst/gst.h>

#include <chrono>
#include <mutex>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune::playback {

namespace {

Q_LOGGING_CATEGORY(pipelineLog, "kestrelune.playback.pipeline")

constexpr gint64 nanosecondsPerMillisecond = 1'000'000;

// Far more than any stall of a loaded machine: a sound clock that runs this much ahead of the time
// that passed is broken.
constexpr GstClockTime clockLeap = GstClockTime(3600) * GST_SECOND;
constexpr int maximumRenewals = 3;
// How often a sounding pipeline reads its sound clock: a leap found this soon leaves a short gap,
// not a silence until the stall watch.
constexpr std::chrono::milliseconds clockWatchInterval { 200 };

// playbin's flags: audio only, its volume in software.
constexpr guint audioOnly = 0x2 | 0x10;

// Its event loop sleeps while no command is due: a paused player adds no wake-up of its own.
class PlaybackThread {
public:
    static void post(std::function<void()> work)
    {
        QMetaObject::invokeMethod(context(), std::move(work), Qt::QueuedConnection);
    }

    // Called on the playback thread.
    static void postAfter(std::chrono::milliseconds delay, std::function<void()> work)
    {
        QTimer::singleShot(delay, context(), std::move(work));
    }

private:
    static QObject *context()
    {
        static std::once_flag started;
        std::call_once(started, [] {
            s_thread = new QThread;
            s_thread->setObjectName(u"playback"_s);
            s_context = new QObject;
            s_context->moveToThread(s_thread);
            s_thread->start();
            // The commands still queued run before the thread ends, so no pipeline is left playing.
            qAddPostRoutine([] {
                QMetaObject::invokeMethod(
                    s_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
                s_thread->wait();
                delete s_context;
                delete s_thread;
            });
        });
        return s_context;
    }

    static inline QThread *s_thread = nullptr;
    static inline QObject *s_context = nullptr;
};

std::optional<qint64> toMilliseconds(gint64 nanoseconds)
{
    if (nanoseconds < 0 || GstClockTime(nanoseconds) == GST_CLOCK_TIME_NONE) {
        return std::nullopt;
    }
    return nanoseconds / nanosecondsPerMillisecond;
}

} // namespace

// Where a pipeline's events go: read on the main thread only, closed there.
struct PipelineLink {
    PlayerPipeline::Listener listener;
    bool open = true;
};

// The pipeline's state on the playback thread; queries take the element under the lock.
class PipelineDriver : public std::enable_shared_from_this<PipelineDriver> {
public:
    explicit PipelineDriver(std::shared_ptr<PipelineLink> link)
        : m_link(std::move(link))
    {
    }

    ~PipelineDriver() { drop(); }

    PipelineDriver(const PipelineDriver &) = delete;
    PipelineDriver &operator=(const PipelineDriver &) = delete;

    void open(const QUrl &url)
    {
        GstElement *playbin = gst_element_factory_make("playbin", nullptr);
        if (playbin == nullptr) {
            fail(u"The player’s audio elements are missing"_s);
            return;
        }
        g_object_set(playbin, "uri", url.toEncoded().constData(), "flags", audioOnly, nullptr);
        // Without it a faster rate raises the voice by as much.
        if (GstElement *tempo = gst_element_factory_make("scaletempo", nullptr)) {
            g_object_set(playbin, "audio-filter", tempo, nullptr);
        }
        if (GstElement *sink = gst_element_factory_make("pulsesink", nullptr)) {
            g_object_set(playbin, "audio-sink", sink, nullptr);
        }
        GstBus *bus = gst_element_get_bus(playbin);
        gst_bus_set_sync_handler(bus, &PipelineDriver::onBusMessage,
            new std::weak_ptr<PipelineDriver>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<PipelineDriver> *>(data); });
        gst_object_unref(bus);
        {
            const QMutexLocker lock(&m_mutex);
            m_playbin = playbin;
        }
        load();
    }

    void play()
    {
        m_wantsPlaying = true;
        if (m_sounding) {
            watchClock();
        }
        apply();
    }

    void pause()
    {
        m_wantsPlaying = false;
        apply();
    }

    void seek(qint64 milliseconds, quint64 sequence)
    {
        m_pendingSeek = milliseconds * nanosecondsPerMillisecond;
        moved(sequence);
    }

    void setRate(float rate, quint64 sequence)
    {
        m_rate = rate;
        moved(sequence);
    }

    void release(qint64 milliseconds, quint64 sequence)
    {
        if (m_playbin != nullptr && !m_failed && !m_released) {
            dropStream();
        }
        m_pendingSeek = milliseconds > 0 ? std::optional(milliseconds * nanosecondsPerMillisecond) : std::nullopt;
        m_knownPosition = m_pendingSeek.value_or(0);
        m_moveSequence = sequence;
        m_unsettled = true;
    }

    void close() { drop(); }

    [[nodiscard]] GstElement *element() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_playbin != nullptr ? GST_ELEMENT(gst_object_ref(m_playbin)) : nullptr;
    }

private:
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const std::weak_ptr<PipelineDriver> driver = *static_cast<std::weak_ptr<PipelineDriver> *>(data);
        // The bus's own reference, which a dropped message leaves to the handler: a message kept besides
        // it would hold its source, and with it the whole pipeline, its threads and its connection, long
        // after the player has gone.
        std::shared_ptr<GstMessage> held(message, &gst_message_unref);
        PlaybackThread::post([driver, held] {
            if (const auto self = driver.lock()) {
                self->handle(held.get());
            }
        });
        return GST_BUS_DROP;
    }

    void load()
    {
        if (gst_element_set_state(m_playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            // The pipeline's own error, posted meanwhile, comes first and says more.
            PlaybackThread::post([driver = weak_from_this()] {
                if (const auto self = driver.lock()) {
                    self->fail(u"The audio could not be opened"_s);
                }
            });
        }
    }

    void handle(GstMessage *message)
    {
        if (m_playbin == nullptr || m_failed) {
            return;
        }
        const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(m_playbin);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = error != nullptr ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            fail(text.isEmpty() ? u"The audio could not be played"_s : text);
            break;
        }
        case GST_MESSAGE_EOS:
            m_wantsPlaying = false;
            emitEvent({ PipelineEvent::Kind::ended, {} });
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            reportDuration();
            break;
        case GST_MESSAGE_ASYNC_DONE:
            if (fromPipeline && standsLoaded()) {
                prerolled();
            }
            break;
        case GST_MESSAGE_STATE_CHANGED:
            if (fromPipeline) {
                GstState before = GST_STATE_NULL;
                GstState now = GST_STATE_NULL;
                gst_message_parse_state_changed(message, &before, &now, nullptr);
                if (now == GST_STATE_PLAYING) {
                    const bool leapt = soundClockLeapt();
                    if (leapt && m_renewals < maximumRenewals) {
                        renew();
                        break;
                    }
                    if (!leapt) {
                        m_renewals = 0;
                    }
                    m_sounding = true;
                    watchClock();
                    emitEvent({ PipelineEvent::Kind::playing, {} });
                } else if (before == GST_STATE_PLAYING) {
                    m_sounding = false;
                    emitEvent({ PipelineEvent::Kind::paused, {} });
                }
            }
            break;
        default:
            break;
        }
    }

    // A stream dropped while its thread was held between its preroll and the report of it posts that
    // report late, once the new stream has begun to load; taken for the new stream's, it had the new
    // stream sought before it was loaded, and the note failed. A pipeline that has prerolled stands
    // at least paused.
    [[nodiscard]] bool standsLoaded() const
    {
        GstState current = GST_STATE_VOID_PENDING;
        gst_element_get_state(m_playbin, &current, nullptr, 0);
        return current >= GST_STATE_PAUSED;
    }

    void prerolled()
    {
        m_prerolled = true;
        if (!m_loaded) {
            m_loaded = true;
            reportDuration();
            emitEvent({ PipelineEvent::Kind::loaded, {} });
        }
        if (m_seekInFlight) {
            emitEvent({ PipelineEvent::Kind::settled, {}, 0, *m_seekInFlight });
            m_seekInFlight.reset();
        }
        apply();
    }

    // The leap can also come just after the pipeline said it plays, as the sink starts the stream. Past
    // 292 years no signed count of nanoseconds holds the clock, and the sink then reports the note as
    // standing where it started and never waits its end out; so the clock is read as long as the
    // pipeline sounds, not only when it starts.
    void watchClock()
    {
        if (m_clockWatched) {
            return;
        }
        m_clockWatched = true;
        PlaybackThread::postAfter(clockWatchInterval, [driver = weak_from_this()] {
            if (const auto self = driver.lock()) {
                self->checkClock();
            }
        });
    }

    void checkClock()
    {
        m_clockWatched = false;
        if (m_playbin == nullptr || m_failed || !m_sounding || !m_wantsPlaying) {
            return;
        }
        // The position is asked before the clock is read: a loaded machine can hold this thread between
        // the two, and a leap that comes in between breaks the position as well. A clock found sound
        // after the position was asked was sound when it was, as a leapt clock never runs back.
        gint64 at = -1;
        const bool placed = !m_seekInFlight && !m_pendingSeek
            && gst_element_query_position(m_playbin, GST_FORMAT_TIME, &at) != FALSE && at >= 0;
        if (soundClockLeapt()) {
            if (m_renewals < maximumRenewals) {
                renew();
                return;
            }
        } else if (placed) {
            m_knownPosition = at;
        }
        watchClock();
    }

    // The sound server's client library, on a loaded machine, can once report a stream time centuries
    // ahead, and the sink's clock never runs back. The next start after a seek then has its samples
    // written that far ahead of what the server plays, and the note stands silent until its stream is
    // made anew; the clock then runs on from where it leapt to. Such a clock has run ahead of the time
    // that passed since it was last read.
    [[nodiscard]] bool soundClockLeapt()
    {
        GstElement *sink = nullptr;
        g_object_get(m_playbin, "audio-sink", &sink, nullptr);
        if (sink == nullptr) {
            return false;
        }
        GstClock *provided = gst_element_provide_clock(sink);
        GstClock *used = gst_element_get_clock(m_playbin);
        bool leapt = false;
        if (provided != nullptr && provided == used) {
            const ClockReading reading { gst_clock_get_time(provided),
                GstClockTime(g_get_monotonic_time()) * GST_USECOND };
            leapt = m_lastClockReading && GST_CLOCK_TIME_IS_VALID(reading.clock)
                && GST_CLOCK_TIME_IS_VALID(m_lastClockReading->clock)
                && reading.clock > m_lastClockReading->clock + (reading.wall - m_lastClockReading->wall) + clockLeap;
            m_lastClockReading = reading;
        }
        for (GstClock *clock : { provided, used }) {
            if (clock != nullptr) {
                gst_object_unref(clock);
            }
        }
        gst_object_unref(sink);
        return leapt;
    }

    // A new stream where the note stands, with the position and rate it had: down to ready and loaded
    // again, as after a release. A few times in a row at most, after which the owner's stall watch
    // takes over.
    void renew()
    {
        ++m_renewals;
        // Not asked of the sink: a broken clock breaks the position it reports.
        const gint64 at = m_knownPosition;
        qCWarning(pipelineLog) << "The sound clock broke; playing on a new stream from"
                               << at / nanosecondsPerMillisecond << "ms";
        dropStream();
        if (!m_pendingSeek) {
            m_pendingSeek = at;
        }
        apply();
    }

    // Down to ready only: the sound server's stream goes, its connection and the elements stay. The
    // next play loads again.
    void dropStream()
    {
        gst_element_set_state(m_playbin, GST_STATE_READY);
        m_sounding = false;
        m_released = true;
        m_prerolled = false;
        m_appliedRate = 1.0F;
        m_seekInFlight.reset();
    }

    void moved(quint64 sequence)
    {
        m_moveSequence = sequence;
        m_unsettled = true;
        apply();
    }

    // Brings the pipeline to what was asked: a released one loads again once it is to play; a
    // loaded one moves (to a position, to a rate) before it plays, so that it never sounds from
    // where it should not.
    void apply()
    {
        if (m_playbin == nullptr || m_failed) {
            return;
        }
        if (m_released) {
            if (m_wantsPlaying) {
                m_released = false;
                load();
            }
            return;
        }
        if (!m_prerolled) {
            return;
        }
        // One flushing seek at a time: a move asked for while another is under way follows once that
        // one has prerolled, as one seek to the newest position and rate. A flush stacked on a sink
        // still starting up after the one before has the sound server's stream stopped and started
        // out of turn; on a loaded machine it was then left silent until the player was started anew.
        if ((m_pendingSeek || m_rate != m_appliedRate) && !m_seekInFlight) {
            gint64 at = 0;
            if (m_pendingSeek) {
                at = *m_pendingSeek;
            } else if (gst_element_query_position(m_playbin, GST_FORMAT_TIME, &at) == FALSE) {
                at = 0;
            }
            m_pendingSeek.reset();
            m_knownPosition = at;
            if (gst_element_seek(m_playbin, m_rate, GST_FORMAT_TIME,
                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, at,
                    GST_SEEK_TYPE_NONE, gint64(GST_CLOCK_TIME_NONE))
                == FALSE) {
                fail(u"The audio cannot be played from that point"_s);
                return;
            }
            m_appliedRate = m_rate;
            m_seekInFlight = m_moveSequence;
            m_unsettled = false;
        } else if (m_unsettled && !m_seekInFlight) {
            m_unsettled = false;
            emitEvent({ PipelineEvent::Kind::settled, {}, 0, m_moveSequence });
        }
        gst_element_set_state(m_playbin, m_wantsPlaying ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    }

    void reportDuration()
    {
        gint64 nanoseconds = -1;
        if (gst_element_query_duration(m_playbin, GST_FORMAT_TIME, &nanoseconds) != FALSE) {
            if (const auto milliseconds = toMilliseconds(nanoseconds); milliseconds && *milliseconds > 0) {
                emitEvent({ PipelineEvent::Kind::durationKnown, {}, *milliseconds });
            }
        }
    }

    // The failed pipeline stops where it stands and takes no more commands.
    void fail(const QString &text)
    {
        if (m_failed) {
            return;
        }
        m_failed = true;
        m_wantsPlaying = false;
        m_sounding = false;
        if (m_playbin != nullptr) {
            gst_element_set_state(m_playbin, GST_STATE_PAUSED);
        }
        emitEvent({ PipelineEvent::Kind::failed, text });
    }

    void emitEvent(PipelineEvent event)
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (application == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [link = m_link, event = std::move(event)] {
                if (link->open && link->listener) {
                    link->listener(event);
                }
            },
            Qt::QueuedConnection);
    }

    void drop()
    {
        GstElement *playbin = nullptr;
        {
            const QMutexLocker lock(&m_mutex);
            playbin = std::exchange(m_playbin, nullptr);
        }
        if (playbin == nullptr) {
            return;
        }
        // Joins the streaming threads, so no message is posted after the handler goes.
        gst_element_set_state(playbin, GST_STATE_NULL);
        GstBus *bus = gst_element_get_bus(playbin);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(playbin);
    }

    std::shared_ptr<PipelineLink> m_link;
    mutable QMutex m_mutex;
    GstElement *m_playbin = nullptr;
    bool m_loaded = false;
    bool m_prerolled = false;
    bool m_released = false;
    bool m_failed = false;
    bool m_wantsPlaying = false;
    // Between the pipeline's report that it plays and the next that it no longer does.
    bool m_sounding = false;
    bool m_clockWatched = false;
    float m_rate = 1.0F;
    float m_appliedRate = 1.0F;
    std::optional<gint64> m_pendingSeek;
    quint64 m_moveSequence = 0;
    bool m_unsettled = false;
    std::optional<quint64> m_seekInFlight;
    // Where the note last stood while its clock was sound: where the last seek went, or where the
    // clock watch last found it.
    gint64 m_knownPosition = 0;
    int m_renewals = 0;
    struct ClockReading {
        GstClockTime clock;
        GstClockTime wall;
    };
    std::optional<ClockReading> m_lastClockReading;
};

namespace {

// Drops the reference it was given.
class HeldElement {
public:
    explicit HeldElement(GstElement *element)
        : m_element(element)
    {
    }
    ~HeldElement()
    {
        if (m_element != nullptr) {
            gst_object_unref(m_element);
        }
    }
    HeldElement(const HeldElement &) = delete;
    HeldElement &operator=(const HeldElement &) = delete;

    [[nodiscard]] GstElement *get() const { return m_element; }

private:
    GstElement *m_element;
};

// The libraries of the plugin that holds the element, one at a time, before GStreamer opens the plugin
// in one go: the decoder's plugin brings a codec library with all its codecs' libraries, and opened in
// one go they would hold the main thread for as long.
void openPluginLibraries(const char *elementName)
{
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), elementName);
    if (feature == nullptr) {
        return;
    }
    if (GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), gst_plugin_feature_get_plugin_name(feature))) {
        if (const gchar *file = gst_plugin_get_filename(plugin)) {
            static_cast<void>(openDeepestFirst(QByteArray(file)));
        }
        gst_object_unref(plugin);
    }
    gst_object_unref(feature);
    // The HTTP source opens its HTTP library as it starts, not as a need of its plugin: the newer one where
    // it is installed, or whichever is open already, which it is then.
    if (qstrcmp(elementName, "souphttpsrc") == 0) {
        static_cast<void>(openDeepestFirst("libsoup-3.0.so.0") || openDeepestFirst("libsoup-2.4.so.1"));
    }
}

} // namespace

PlayerPipeline::PlayerPipeline(const QUrl &url, Listener listener)
{
    warmUp();
    m_link = std::make_shared<PipelineLink>();
    m_link->listener = std::move(listener);
    m_driver = std::make_shared<PipelineDriver>(m_link);
    PlaybackThread::post([driver = m_driver, url] { driver->open(url); });
}

PlayerPipeline::~PlayerPipeline()
{
    close();
}

void PlayerPipeline::play()
{
    PlaybackThread::post([driver = m_driver] { driver->play(); });
}

void PlayerPipeline::pause()
{
    PlaybackThread::post([driver = m_driver] { driver->pause(); });
}

void PlayerPipeline::seek(qint64 milliseconds, quint64 sequence)
{
    PlaybackThread::post([driver = m_driver, milliseconds, sequence] { driver->seek(milliseconds, sequence); });
}

void PlayerPipeline::setRate(float rate, quint64 sequence)
{
    PlaybackThread::post([driver = m_driver, rate, sequence] { driver->setRate(rate, sequence); });
}

void PlayerPipeline::release(qint64 milliseconds, quint64 sequence)
{
    PlaybackThread::post([driver = m_driver, milliseconds, sequence] { driver->release(milliseconds, sequence); });
}

void PlayerPipeline::close()
{
    if (m_driver == nullptr) {
        return;
    }
    m_link->open = false;
    PlaybackThread::post([driver = std::move(m_driver)] { driver->close(); });
}

std::optional<qint64> PlayerPipeline::position() const
{
    const HeldElement element(m_driver != nullptr ? m_driver->element() : nullptr);
    gint64 nanoseconds = -1;
    if (element.get() == nullptr || gst_element_query_position(element.get(), GST_FORMAT_TIME, &nanoseconds) == FALSE) {
        return std::nullopt;
    }
    return toMilliseconds(nanoseconds);
}

std::optional<qint64> PlayerPipeline::duration() const
{
    const HeldElement element(m_driver != nullptr ? m_driver->element() : nullptr);
    gint64 nanoseconds = -1;
    if (element.get() == nullptr || gst_element_query_duration(element.get(), GST_FORMAT_TIME, &nanoseconds) == FALSE) {
        return std::nullopt;
    }
    return toMilliseconds(nanoseconds);
}

std::optional<double> PlayerPipeline::bufferedShare() const
{
    const HeldElement element(m_driver != nullptr ? m_driver->element() : nullptr);
    if (element.get() == nullptr) {
        return std::nullopt;
    }
    GstQuery *query = gst_query_new_buffering(GST_FORMAT_PERCENT);
    std::optional<double> share;
    if (gst_element_query(element.get(), query) != FALSE) {
        GstFormat format = GST_FORMAT_PERCENT;
        gint64 start = 0;
        gint64 stop = 0;
        gst_query_parse_buffering_range(query, &format, &start, &stop, nullptr);
        if (format == GST_FORMAT_PERCENT && stop >= 0) {
            share = double(stop) / double(GST_FORMAT_PERCENT_MAX);
        }
    }
    gst_query_unref(query);
    return share;
}

void PlayerPipeline::warmUp()
{
    static std::once_flag warmed;
    std::call_once(warmed, [] {
        PlaybackThread::post([] {
            gst_init(nullptr, nullptr);
            // Made once and dropped: each element's library and class are then ready.
            for (const char *name :
                { "playbin", "uridecodebin", "decodebin", "typefind", "filesrc", "souphttpsrc", "queue2", "qtdemux",
                    "aacparse", "avdec_aac", "audioconvert", "audioresample", "volume", "scaletempo", "pulsesink" }) {
                openPluginLibraries(name);
                if (GstElement *element = gst_element_factory_make(name, nullptr)) {
                    gst_object_unref(gst_object_ref_sink(element));
                }
            }
        });
    });
}

} // namespace kestrelune::playback
