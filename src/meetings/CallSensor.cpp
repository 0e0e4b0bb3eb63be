/*
 * Guesses whether the user is on a call from two signals that must hold together: a microphone in
 * use and a call application in front. Each activation runs checkCallStatus, which builds a fresh
 * CallStatus from the sound server and the window list, and tells the delegate on the first check
 * and whenever the verdict flips. Slack gets its own test on window titles and window count, since
 * it can be in front with no call going on.
 */
#include "meetings/CallSensor.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Window titles are the user's (a document, a conversation, a person's name): they are looked at,
// never printed.
void printLine(const QString &line)
{
    std::fputs(qPrintable(u"[ApplicationMonitor-Slack] "_s + line + u'\n'), stdout);
    // Flushed per line because stdout is block-buffered when it goes to a pipe or file, and lines
    // would otherwise appear late.
    std::fflush(stdout);
}

bool isSlackWindow(const DesktopWindow &window)
{
    return window.executableName.contains(u"slack"_s, Qt::CaseInsensitive)
        || window.windowClass.contains(u"slack"_s, Qt::CaseInsensitive);
}

// A window without a process, class or executable name cannot be identified; nullopt lets the
// caller move on to the next one.
std::optional<CallSensor::FrontApplication> applicationOf(const DesktopWindow &window)
{
    if (!window.processIdentifier || window.windowClass.isEmpty() || window.executableName.isEmpty()) {
        return std::nullopt;
    }
    return CallSensor::FrontApplication { window.windowClass, window.executableName };
}

} // namespace

CallStatus CallStatus::decode(const JSONObjectReader &reader)
{
    // The values are positional, so their order must match the fields of CallStatus. Swapping the
    // two strings would still compile and mix up name and identifier. The keys must stay equal to
    // those in toJSON.
    return CallStatus {
        reader.required<bool>(u"microphoneActive"),
        reader.required<QString>(u"activeAppName"),
        reader.required<QString>(u"activeAppBundleId"),
        reader.required<bool>(u"isCallApp"),
        reader.required<bool>(u"likelyOnCall"),
        reader.required<double>(u"timestamp"),
    };
}

QJsonObject CallStatus::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"microphoneActive"_s, microphoneActive)
        .add(u"activeAppName"_s, activeAppName)
        .add(u"activeAppBundleId"_s, activeAppBundleId)
        .add(u"isCallApp"_s, isCallApp)
        .add(u"likelyOnCall"_s, likelyOnCall)
        .add(u"timestamp"_s, timestamp)
        .object();
}

AudioPowerMonitor::AudioPowerMonitor(std::shared_ptr<PulseContext> context)
    : m_context(std::move(context))
{
}

// Looks for a stream that is recording from the chosen input, or from the server's default source
// when none is chosen. Failed queries, an unknown device and an empty name all count as inactive.
bool AudioPowerMonitor::isMicrophoneActive()
{
    QString device = inputDeviceID.value_or(QString());
    if (device.isEmpty()) {
        const auto server = m_context->serverInfo();
        device = server ? server->defaultSourceName : QString();
    }
    if (device.isEmpty()) {
        return false;
    }
    const auto sources = m_context->sources();
    const auto outputs = m_context->sourceOutputs();
    if (!sources || !outputs) {
        return false;
    }
    // Streams refer to their source by index, while the device is known by name, so the name is
    // resolved first.
    const auto source = std::ranges::find(*sources, device, &PulseSourceInfo::name);
    if (source == sources->end()) {
        return false;
    }
    return std::ranges::any_of(*outputs, [index = source->index](const PulseSourceOutputInfo &output) {
        // A corked stream is paused. With the source at index 3, a corked stream on 3 does not
        // count, and neither does a running one on 4.
        return output.sourceIndex == index && !output.corked;
    });
}

bool ApplicationMonitor::isCallApp(const QString &text) const
{
    // Substring match without regard to case, so an entry "zoom" would match "Zoom.exe"; an empty
    // list matches nothing.
    return std::ranges::any_of(
        callAppIdentifiers, [&text](const QString &entry) { return text.contains(entry, Qt::CaseInsensitive); });
}

CallSensor::Dependencies CallSensor::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.audioPowerMonitor = std::make_shared<AudioPowerMonitor>();
    dependencies.applicationMonitor = std::make_shared<ApplicationMonitor>();
    // Both lambdas share one DesktopWindows object and keep it alive for as long as the
    // dependencies exist.
    const auto windows = std::make_shared<DesktopWindows>();
    dependencies.windowList = [windows] { return windows->clientWindows(); };
    dependencies.activeWindow = [windows] { return windows->activeWindow(); };
    return dependencies;
}

CallSensor::CallSensor(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

void CallSensor::appDidActivate()
{
    checkCallStatus();
}

void CallSensor::checkCallStatus()
{
    const CallStatus status = currentCallStatus();
    if (m_lastCallStatus && m_lastCallStatus->likelyOnCall == status.likelyOnCall) {
        return;
    }
    // Stored before the delegate check, so a delegate set later hears of the next flip, not of the
    // present state. The first check has nothing to compare with and always counts as a change, so
    // it can report callEnded with no call before it.
    m_lastCallStatus = status;
    if (m_delegate == nullptr) {
        return;
    }
    if (status.likelyOnCall) {
        m_delegate->callStarted(status);
    } else {
        m_delegate->callEnded(status);
    }
}

CallStatus CallSensor::currentCallStatus()
{
    CallStatus status;
    status.microphoneActive
        = m_dependencies.audioPowerMonitor && m_dependencies.audioPowerMonitor->isMicrophoneActive();
    const auto front = frontmostApplicationInfo();
    status.activeAppName = front ? front->name : u"Unknown"_s;
    status.activeAppBundleId = front ? front->bundleId : u"unknown"_s;
    // Slack is tested ahead of the general list: having it in front says nothing about a call, so
    // isSlackInCall must find further signs.
    if (status.activeAppBundleId.contains(u"slackmacgap"_s, Qt::CaseInsensitive)
        || status.activeAppBundleId.contains(u"slack"_s, Qt::CaseInsensitive)
        || status.activeAppName.contains(u"slack"_s, Qt::CaseInsensitive)) {
        status.isCallApp = isSlackInCall();
    } else if (m_dependencies.applicationMonitor) {
        status.isCallApp = m_dependencies.applicationMonitor->isCallApp(status.activeAppBundleId)
            || m_dependencies.applicationMonitor->isCallApp(status.activeAppName);
    }
    status.likelyOnCall = status.microphoneActive && status.isCallApp;
    // Milliseconds become seconds with a fraction: 1500 gives 1.5.
    status.timestamp = double(m_dependencies.clock().toMSecsSinceEpoch()) / 1000.0;
    return status;
}

// Takes the first window in list order that is visible, has a real size and can be identified, so
// the order of the list decides what counts as frontmost. The active window is asked only when the
// list is unavailable or yields nothing.
std::optional<CallSensor::FrontApplication> CallSensor::frontmostApplicationInfo()
{
    if (const auto windows = m_dependencies.windowList ? m_dependencies.windowList() : std::nullopt) {
        for (const DesktopWindow &window : *windows) {
            if (!window.isViewable || window.width <= 0 || window.height <= 0) {
                continue;
            }
            if (auto application = applicationOf(window)) {
                return application;
            }
        }
    }
    const auto active = m_dependencies.activeWindow ? m_dependencies.activeWindow() : std::nullopt;
    return active ? applicationOf(*active) : std::nullopt;
}

bool CallSensor::isSlackInCall()
{
    // Compared as substrings without regard to case, so "Call" already matches "Video call" and is
    // the word printed for it.
    static const QStringList indicators { u"Call"_s, u"Calling"_s, u"Voice call"_s, u"Video call"_s, u"Screen share"_s,
        u"huddle"_s, u"Huddle"_s };
    printLine(u"Checking if Slack is in call..."_s);
    const auto windows = m_dependencies.windowList ? m_dependencies.windowList() : std::nullopt;
    // Stays empty when the window list is unavailable, which makes the final answer false.
    QList<DesktopWindow> slackWindows;
    if (windows) {
        for (const DesktopWindow &window : *windows) {
            if (window.isViewable && isSlackWindow(window)) {
                slackWindows.append(window);
            }
        }
        printLine(u"Found %1 Slack windows"_s.arg(slackWindows.size()));
    } else {
        printLine(u"ERROR: Could not get window list"_s);
    }
    printLine(u"Slack window count: %1"_s.arg(slackWindows.size()));

    bool titleMatched = false;
    if (windows) {
        for (const DesktopWindow &window : std::as_const(slackWindows)) {
            const auto indicator = std::ranges::find_if(indicators,
                [&window](const QString &word) { return window.title.contains(word, Qt::CaseInsensitive); });
            if (indicator != indicators.end()) {
                printLine(u"✅ Found call indicator: '%1'"_s.arg(*indicator));
                titleMatched = true;
                break;
            }
        }
        if (!titleMatched) {
            printLine(u"No call indicators found in window titles"_s);
        }
    } else {
        printLine(u"ERROR: Could not get window list for accessibility check"_s);
    }
    printLine(u"Slack call indicator via accessibility: %1"_s.arg(titleMatched ? u"true"_s : u"false"_s));
    // Either sign is enough. Two viewable Slack windows with neutral titles give true, one such
    // window gives false, and one titled "Huddle" gives true.
    const bool inCall = titleMatched || slackWindows.size() > 1;
    printLine(u"Slack in call: %1"_s.arg(inCall ? u"true"_s : u"false"_s));
    return inCall;
}

} // namespace kestrelune
