#pragma once

#include "platform/audio/AudioTransportType.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace kestrelune {

struct PulseServerInfo {
    QString defaultSourceName;
    QString defaultSinkName;

    bool operator==(const PulseServerInfo &) const = default;
};

struct PulseSourceInfo {
    quint32 index = 0;
    QString name;
    QString description;
    // The sink this source repeats, for the monitor of a sink.
    std::optional<quint32> monitorOfSink;
    int channels = 0;
    quint32 sampleRate = 0;
    PulseProperties properties;

    [[nodiscard]] bool isMonitor() const { return monitorOfSink.has_value(); }
    [[nodiscard]] AudioTransportType transportType() const { return audioTransportType(properties, isMonitor()); }
    bool operator==(const PulseSourceInfo &) const = default;
};

struct PulseSinkInfo {
    quint32 index = 0;
    QString name;
    QString description;
    QString monitorSourceName;
    int channels = 0;
    quint32 sampleRate = 0;
    PulseProperties properties;

    [[nodiscard]] AudioTransportType transportType() const { return audioTransportType(properties, false); }
    bool operator==(const PulseSinkInfo &) const = default;
};

// A stream recording from a source: one application's use of a microphone (or of a monitor).
struct PulseSourceOutputInfo {
    quint32 index = 0;
    quint32 sourceIndex = 0;
    // A corked stream holds the source without taking its audio.
    bool corked = false;
    // The stream's and its client's properties ("application.process.id", "application.name" …).
    PulseProperties properties;

    bool operator==(const PulseSourceOutputInfo &) const = default;
};

struct PulseChange {
    enum class Kind {
        sourceAdded,
        sourceRemoved,
        // Also for state and volume changes, which happen often.
        sourceChanged,
        sinkAdded,
        sinkRemoved,
        sinkChanged,
        defaultSourceChanged,
        defaultSinkChanged,
        // A recording stream opened, closed, or changed (corked, moved, renamed).
        sourceOutputAdded,
        sourceOutputRemoved,
        sourceOutputChanged,
        connectionLost,
        // After a lost or failed connection only, not at the first connection.
        connectionEstablished,
    };

    Kind kind;
    // The source's, sink's or recording stream's index for the kinds about one of them.
    std::optional<quint32> index;

    bool operator==(const PulseChange &) const = default;
};

// Keeps one change subscription; destroying it (or cancel()) ends it. Main thread only, where the
// changes are delivered, so no change is delivered once it has returned.
class PulseSubscription {
public:
    PulseSubscription() = default;
    explicit PulseSubscription(std::function<void()> cancel);
    PulseSubscription(PulseSubscription &&other) noexcept;
    PulseSubscription &operator=(PulseSubscription &&other) noexcept;
    PulseSubscription(const PulseSubscription &) = delete;
    PulseSubscription &operator=(const PulseSubscription &) = delete;
    ~PulseSubscription();

    void cancel();

private:
    std::function<void()> m_cancel;
};

// One client connection to the sound server (PulseAudio, or PipeWire's pulse server) on its own
// threaded main loop, shared by every audio layer of the process. It connects at first need, and
// again after the server went away: a query reconnects at once, subscribers are reconnected every
// second until the server is back. Queries wait for the server's answer and may be made from any
// thread but the main loop's own (there they give nothing); a failed query gives nothing, never an
// error. The server is never started on our behalf.
class PulseContext : public std::enable_shared_from_this<PulseContext> {
public:
    // An empty server address means the client library's default (PULSE_SERVER, then its configuration).
    [[nodiscard]] static std::shared_ptr<PulseContext> create(const QString &server = {});
    // The process's one connection to the default server.
    [[nodiscard]] static std::shared_ptr<PulseContext> shared();

    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    [[nodiscard]] bool isReachable();
    [[nodiscard]] std::optional<PulseServerInfo> serverInfo();
    [[nodiscard]] std::optional<QList<PulseSourceInfo>> sources();
    [[nodiscard]] std::optional<QList<PulseSinkInfo>> sinks();
    // Every recording stream of every client. Nothing when the query failed, which is not the same
    // as no stream: callers must not take a failure for everyone having stopped recording.
    [[nodiscard]] std::optional<QList<PulseSourceOutputInfo>> sourceOutputs();

    // The handler runs on the main thread (an application object must exist) for every change the
    // server reports. Subscribe on the main thread.
    [[nodiscard]] PulseSubscription subscribe(std::function<void(const PulseChange &)> handler);

private:
    friend class PulseRecordStream;

    // Holds the main loop's lock for a scope.
    class LoopLock {
    public:
        explicit LoopLock(pa_threaded_mainloop *loop);
        ~LoopLock();
        LoopLock(const LoopLock &) = delete;
        LoopLock &operator=(const LoopLock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    struct Subscriber {
        explicit Subscriber(std::function<void(const PulseChange &)> function)
            : handler(std::move(function))
        {
        }
        std::function<void(const PulseChange &)> handler;
        std::atomic<bool> active { true };
    };

    explicit PulseContext(QString server);

    // The caller holds the main loop's lock.
    bool connectLocked();
    bool startConnectingLocked();
    void dropContextLocked();
    bool waitLocked(pa_operation *operation);
    void scheduleReconnectLocked();
    void requestServerInfoLocked();
    void notifyLocked(const PulseChange &change);
    void unsubscribe(std::uint64_t id);

    // Called on the main loop's thread.
    void handleContextState(pa_context *context);
    void handleSubscriptionEvent(unsigned facility, unsigned type, quint32 index);
    void handleServerInfo(const std::optional<PulseServerInfo> &info);
    void handleReconnectTimer();

    const QString m_server;
    pa_threaded_mainloop *m_loop = nullptr;
    // Everything below belongs to whoever holds the main loop's lock.
    pa_context *m_context = nullptr;
    bool m_contextWasReady = false;
    // Since the last ready connection, one has failed or been lost.
    bool m_connectionBroken = false;
    pa_time_event *m_reconnectTimer = nullptr;
    std::optional<PulseServerInfo> m_knownServerInfo;
    std::map<std::uint64_t, std::shared_ptr<Subscriber>> m_subscribers;
    std::uint64_t m_nextSubscriberId = 1;
};

} // namespace kestrelune
