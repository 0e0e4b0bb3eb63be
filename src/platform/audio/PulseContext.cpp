#include "platform/audio/PulseContext.h"

#include "platform/audio/PulseLibrary.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <utility>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcPulse, "kestrelune.audio.pulse")

constexpr pa_usec_t reconnectDelay = 1'000'000;

QString textOf(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

PulseProperties propertiesOf(const pa_proplist *list)
{
    PulseProperties properties;
    if (!list) {
        return properties;
    }
    void *state = nullptr;
    while (const char *key = pulse::pa_proplist_iterate(list, &state)) {
        // Binary values have no text form and are of no use here.
        if (const char *value = pulse::pa_proplist_gets(list, key)) {
            properties.insert(textOf(key), textOf(value));
        }
    }
    return properties;
}

PulseServerInfo serverInfoFrom(const pa_server_info &info)
{
    return PulseServerInfo { textOf(info.default_source_name), textOf(info.default_sink_name) };
}

PulseSourceInfo sourceInfoFrom(const pa_source_info &info)
{
    PulseSourceInfo source;
    source.index = info.index;
    source.name = textOf(info.name);
    source.description = textOf(info.description);
    if (info.monitor_of_sink != PA_INVALID_INDEX) {
        source.monitorOfSink = info.monitor_of_sink;
    }
    source.channels = info.sample_spec.channels;
    source.sampleRate = info.sample_spec.rate;
    source.properties = propertiesOf(info.proplist);
    return source;
}

PulseSinkInfo sinkInfoFrom(const pa_sink_info &info)
{
    PulseSinkInfo sink;
    sink.index = info.index;
    sink.name = textOf(info.name);
    sink.description = textOf(info.description);
    sink.monitorSourceName = textOf(info.monitor_source_name);
    sink.channels = info.sample_spec.channels;
    sink.sampleRate = info.sample_spec.rate;
    sink.properties = propertiesOf(info.proplist);
    return sink;
}

PulseSourceOutputInfo sourceOutputInfoFrom(const pa_source_output_info &info)
{
    PulseSourceOutputInfo output;
    output.index = info.index;
    output.sourceIndex = info.source;
    output.corked = info.corked != 0;
    // The server merges the client's properties into the stream's, the process ones among them.
    output.properties = propertiesOf(info.proplist);
    return output;
}

template <typename Info> struct ListReply {
    pa_threaded_mainloop *loop;
    QList<Info> items;
    bool failed = false;
};

} // namespace

PulseSubscription::PulseSubscription(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
{
}

PulseSubscription::PulseSubscription(PulseSubscription &&other) noexcept
    : m_cancel(std::exchange(other.m_cancel, {}))
{
}

PulseSubscription &PulseSubscription::operator=(PulseSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

PulseSubscription::~PulseSubscription()
{
    cancel();
}

void PulseSubscription::cancel()
{
    if (const auto cancel = std::exchange(m_cancel, {})) {
        cancel();
    }
}

PulseContext::LoopLock::LoopLock(pa_threaded_mainloop *loop)
    : m_loop(loop)
{
    pulse::pa_threaded_mainloop_lock(m_loop);
}

PulseContext::LoopLock::~LoopLock()
{
    pulse::pa_threaded_mainloop_unlock(m_loop);
}

std::shared_ptr<PulseContext> PulseContext::create(const QString &server)
{
    return std::shared_ptr<PulseContext>(new PulseContext(server));
}

std::shared_ptr<PulseContext> PulseContext::shared()
{
    static const std::shared_ptr<PulseContext> context = create();
    return context;
}

PulseContext::PulseContext(QString server)
    : m_server(std::move(server))
{
    // Without the client library the server is as unreachable as when it is not running.
    if (!pulse::library().isLoaded()) {
        return;
    }
    m_loop = pulse::pa_threaded_mainloop_new();
    if (!m_loop) {
        return;
    }
    pulse::pa_threaded_mainloop_set_name(m_loop, "kestrelune-pulse");
    if (pulse::pa_threaded_mainloop_start(m_loop) < 0) {
        pulse::pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

PulseContext::~PulseContext()
{
    if (!m_loop) {
        return;
    }
    {
        LoopLock lock(m_loop);
        if (m_reconnectTimer) {
            pa_mainloop_api *api = pulse::pa_threaded_mainloop_get_api(m_loop);
            api->time_free(m_reconnectTimer);
            m_reconnectTimer = nullptr;
        }
        dropContextLocked();
    }
    pulse::pa_threaded_mainloop_stop(m_loop);
    pulse::pa_threaded_mainloop_free(m_loop);
}

bool PulseContext::isReachable()
{
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return false;
    }
    LoopLock lock(m_loop);
    return connectLocked();
}

std::optional<PulseServerInfo> PulseContext::serverInfo()
{
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return std::nullopt;
    }
    LoopLock lock(m_loop);
    if (!connectLocked()) {
        return std::nullopt;
    }
    struct Reply {
        pa_threaded_mainloop *loop;
        std::optional<PulseServerInfo> info;
    } reply { m_loop, std::nullopt };
    pa_operation *operation = pulse::pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *reply = static_cast<Reply *>(userdata);
            if (info) {
                reply->info = serverInfoFrom(*info);
            }
            pulse::pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &reply);
    if (!waitLocked(operation)) {
        return std::nullopt;
    }
    return reply.info;
}

std::optional<QList<PulseSourceInfo>> PulseContext::sources()
{
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return std::nullopt;
    }
    LoopLock lock(m_loop);
    if (!connectLocked()) {
        return std::nullopt;
    }
    ListReply<PulseSourceInfo> reply { m_loop, {} };
    pa_operation *operation = pulse::pa_context_get_source_info_list(
        m_context,
        [](pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
            auto *reply = static_cast<ListReply<PulseSourceInfo> *>(userdata);
            if (endOfList < 0) {
                reply->failed = true;
            } else if (endOfList == 0 && info) {
                reply->items.append(sourceInfoFrom(*info));
            }
            pulse::pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &reply);
    if (!waitLocked(operation) || reply.failed) {
        return std::nullopt;
    }
    return reply.items;
}

std::optional<QList<PulseSinkInfo>> PulseContext::sinks()
{
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return std::nullopt;
    }
    LoopLock lock(m_loop);
    if (!connectLocked()) {
        return std::nullopt;
    }
    ListReply<PulseSinkInfo> reply { m_loop, {} };
    pa_operation *operation = pulse::pa_context_get_sink_info_list(
        m_context,
        [](pa_context *, const pa_sink_info *info, int endOfList, void *userdata) {
            auto *reply = static_cast<ListReply<PulseSinkInfo> *>(userdata);
            if (endOfList < 0) {
                reply->failed = true;
            } else if (endOfList == 0 && info) {
                reply->items.append(sinkInfoFrom(*info));
            }
            pulse::pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &reply);
    if (!waitLocked(operation) || reply.failed) {
        return std::nullopt;
    }
    return reply.items;
}

std::optional<QList<PulseSourceOutputInfo>> PulseContext::sourceOutputs()
{
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return std::nullopt;
    }
    LoopLock lock(m_loop);
    if (!connectLocked()) {
        return std::nullopt;
    }
    ListReply<PulseSourceOutputInfo> reply { m_loop, {} };
    pa_operation *operation = pulse::pa_context_get_source_output_info_list(
        m_context,
        [](pa_context *, const pa_source_output_info *info, int endOfList, void *userdata) {
            auto *reply = static_cast<ListReply<PulseSourceOutputInfo> *>(userdata);
            if (endOfList < 0) {
                reply->failed = true;
            } else if (endOfList == 0 && info) {
                reply->items.append(sourceOutputInfoFrom(*info));
            }
            pulse::pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &reply);
    if (!waitLocked(operation) || reply.failed) {
        return std::nullopt;
    }
    return reply.items;
}

PulseSubscription PulseContext::subscribe(std::function<void(const PulseChange &)> handler)
{
    auto subscriber = std::make_shared<Subscriber>(std::move(handler));
    if (!m_loop || pulse::pa_threaded_mainloop_in_thread(m_loop) != 0) {
        return PulseSubscription([subscriber] { subscriber->active = false; });
    }
    std::uint64_t id = 0;
    {
        LoopLock lock(m_loop);
        id = m_nextSubscriberId++;
        m_subscribers.emplace(id, subscriber);
        if (!connectLocked()) {
            scheduleReconnectLocked();
        }
    }
    return PulseSubscription([weakSelf = weak_from_this(), subscriber, id] {
        // Deliveries run on the main thread, as this does: none can start once the flag is down.
        subscriber->active = false;
        if (const auto self = weakSelf.lock()) {
            self->unsubscribe(id);
        }
    });
}

void PulseContext::unsubscribe(std::uint64_t id)
{
    LoopLock lock(m_loop);
    m_subscribers.erase(id);
}

bool PulseContext::connectLocked()
{
    if (m_context && !PA_CONTEXT_IS_GOOD(pulse::pa_context_get_state(m_context))) {
        dropContextLocked();
    }
    if (!m_context && !startConnectingLocked()) {
        return false;
    }
    // While this waits, the reconnect timer may replace a context that failed meanwhile.
    while (m_context) {
        const pa_context_state_t state = pulse::pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return false;
        }
        pulse::pa_threaded_mainloop_wait(m_loop);
    }
    return false;
}

bool PulseContext::startConnectingLocked()
{
    pa_proplist *properties = pulse::pa_proplist_new();
    pulse::pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Kestrelune");
    pulse::pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.kestrelune");
    m_context
        = pulse::pa_context_new_with_proplist(pulse::pa_threaded_mainloop_get_api(m_loop), "Kestrelune", properties);
    pulse::pa_proplist_free(properties);
    if (!m_context) {
        return false;
    }
    pulse::pa_context_set_state_callback(
        m_context,
        [](pa_context *context, void *userdata) { static_cast<PulseContext *>(userdata)->handleContextState(context); },
        this);
    const QByteArray server = m_server.toUtf8();
    // No autospawn: starting a sound server is the desktop's business, not a client's.
    if (pulse::pa_context_connect(
            m_context, m_server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        if (!std::exchange(m_connectionBroken, true)) {
            qCInfo(lcPulse, "cannot connect to the sound server: %s",
                pulse::pa_strerror(pulse::pa_context_errno(m_context)));
        }
        dropContextLocked();
        return false;
    }
    return true;
}

void PulseContext::dropContextLocked()
{
    if (!m_context) {
        return;
    }
    pulse::pa_context_set_state_callback(m_context, nullptr, nullptr);
    pulse::pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pulse::pa_context_disconnect(m_context);
    pulse::pa_context_unref(m_context);
    m_context = nullptr;
    m_contextWasReady = false;
}

bool PulseContext::waitLocked(pa_operation *operation)
{
    if (!operation) {
        return false;
    }
    // A connection that breaks cancels the operation without calling its callback.
    pulse::pa_operation_set_state_callback(
        operation,
        [](pa_operation *, void *loop) {
            pulse::pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
        },
        m_loop);
    while (pulse::pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pulse::pa_threaded_mainloop_wait(m_loop);
    }
    const bool done = pulse::pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pulse::pa_operation_set_state_callback(operation, nullptr, nullptr);
    pulse::pa_operation_unref(operation);
    return done;
}

void PulseContext::scheduleReconnectLocked()
{
    timeval when {};
    pulse::pa_gettimeofday(&when);
    pulse::pa_timeval_add(&when, reconnectDelay);
    pa_mainloop_api *api = pulse::pa_threaded_mainloop_get_api(m_loop);
    if (m_reconnectTimer) {
        api->time_restart(m_reconnectTimer, &when);
        return;
    }
    m_reconnectTimer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            static_cast<PulseContext *>(userdata)->handleReconnectTimer();
        },
        this);
}

void PulseContext::requestServerInfoLocked()
{
    pa_operation *operation = pulse::pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *self = static_cast<PulseContext *>(userdata);
            self->handleServerInfo(info ? std::optional(serverInfoFrom(*info)) : std::nullopt);
        },
        this);
    if (operation) {
        pulse::pa_operation_unref(operation);
    }
}

void PulseContext::notifyLocked(const PulseChange &change)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    for (const auto &[id, subscriber] : m_subscribers) {
        QMetaObject::invokeMethod(
            application,
            [subscriber = subscriber, change] {
                if (subscriber->active) {
                    subscriber->handler(change);
                }
            },
            Qt::QueuedConnection);
    }
}

void PulseContext::handleContextState(pa_context *context)
{
    if (context != m_context) {
        return;
    }
    switch (pulse::pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        m_contextWasReady = true;
        pulse::pa_context_set_subscribe_callback(
            context,
            [](pa_context *, pa_subscription_event_type_t event, uint32_t index, void *userdata) {
                static_cast<PulseContext *>(userdata)->handleSubscriptionEvent(
                    event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK, event & PA_SUBSCRIPTION_EVENT_TYPE_MASK, index);
            },
            this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
            | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation *operation = pulse::pa_context_subscribe(context, mask, nullptr, nullptr)) {
            pulse::pa_operation_unref(operation);
        }
        // The defaults seen from now on are compared with these.
        m_knownServerInfo.reset();
        requestServerInfoLocked();
        if (std::exchange(m_connectionBroken, false)) {
            qCInfo(lcPulse, "connected to the sound server again");
            notifyLocked({ PulseChange::Kind::connectionEstablished, std::nullopt });
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Reported once per broken period, not at every attempt to reconnect.
        if (std::exchange(m_contextWasReady, false)) {
            qCInfo(lcPulse, "lost the connection to the sound server: %s",
                pulse::pa_strerror(pulse::pa_context_errno(context)));
            notifyLocked({ PulseChange::Kind::connectionLost, std::nullopt });
        } else if (!m_connectionBroken) {
            qCInfo(lcPulse, "cannot connect to the sound server: %s",
                pulse::pa_strerror(pulse::pa_context_errno(context)));
        }
        m_connectionBroken = true;
        if (!m_subscribers.empty()) {
            scheduleReconnectLocked();
        }
        break;
    default:
        break;
    }
    pulse::pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseContext::handleSubscriptionEvent(unsigned facility, unsigned type, quint32 index)
{
    using Kind = PulseChange::Kind;
    const auto kindOf = [type](Kind added, Kind changed, Kind removed) {
        if (type == PA_SUBSCRIPTION_EVENT_NEW) {
            return added;
        }
        return type == PA_SUBSCRIPTION_EVENT_REMOVE ? removed : changed;
    };
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        notifyLocked({ kindOf(Kind::sourceAdded, Kind::sourceChanged, Kind::sourceRemoved), index });
        break;
    case PA_SUBSCRIPTION_EVENT_SINK:
        notifyLocked({ kindOf(Kind::sinkAdded, Kind::sinkChanged, Kind::sinkRemoved), index });
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        notifyLocked({ kindOf(Kind::sourceOutputAdded, Kind::sourceOutputChanged, Kind::sourceOutputRemoved), index });
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        // The event does not say what changed: the defaults are compared with the last ones seen.
        requestServerInfoLocked();
        break;
    default:
        break;
    }
}

void PulseContext::handleServerInfo(const std::optional<PulseServerInfo> &info)
{
    if (!info) {
        return;
    }
    const auto previous = std::exchange(m_knownServerInfo, info);
    if (!previous) {
        return;
    }
    if (previous->defaultSourceName != info->defaultSourceName) {
        notifyLocked({ PulseChange::Kind::defaultSourceChanged, std::nullopt });
    }
    if (previous->defaultSinkName != info->defaultSinkName) {
        notifyLocked({ PulseChange::Kind::defaultSinkChanged, std::nullopt });
    }
}

void PulseContext::handleReconnectTimer()
{
    if (m_subscribers.empty()) {
        return;
    }
    // A query may have reconnected in the meantime.
    if (m_context && PA_CONTEXT_IS_GOOD(pulse::pa_context_get_state(m_context))) {
        return;
    }
    dropContextLocked();
    if (!startConnectingLocked()) {
        scheduleReconnectLocked();
    }
}

} // namespace kestrelune
