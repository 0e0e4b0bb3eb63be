/*
 * Keeps one audio current at a time and publishes its position, duration and playing, loading and
 * buffering states through change signals. Playing a note or a file runs a cancellable loading
 * task that ends in startPlayback(), while playing a bare address goes there directly. From then
 * on the controller's callbacks update the published values, and the user's commands go to the
 * controller. Position reports also feed a watch that restarts a player standing still and finally
 * gives up with an error. Starting other audio or stopping cancels the running load before the
 * shared state is reset, so that a late answer changes nothing.
 */
#include "notes/AudioPlaybackManager.h"

#include "accounts/AccountEventBus.h"
#include "foundation/AppPaths.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/TransportError.h"
#include "notes/AudioPlayerController.h"
#include "platform/playback/PlaybackModule.h"
#include "recordings/RecordingsRepository.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

Q_LOGGING_CATEGORY(playbackLog, "kestrelune.notes.playback")

bool isInsideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    // Canonical paths have links and dots resolved, so a link inside the folder that leads out of
    // it is refused. A path that does not exist has an empty canonical form and is refused as
    // well.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // The separator keeps sibling folders apart: /data/app must not match /data/app2/a.m4a.
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty()
        && canonicalPath.startsWith(canonicalFolder + QDir::separator());
}

// The media backend's messages may quote the address they failed on, signature and all.
QString withoutQuery(QString text, const std::optional<QUrl> &url)
{
    if (!url || !url->hasQuery()) {
        return text;
    }
    for (const QString &query : { url->query(QUrl::FullyEncoded), url->query(QUrl::FullyDecoded) }) {
        if (!query.isEmpty()) {
            text.replace(u'?' + query, QString());
            text.replace(query, QString());
        }
    }
    return text;
}

} // namespace

QString AudioPlaybackError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unknown:
        return u"Unknown playback error"_s;
    case Kind::refusedAddress:
        return u"This audio is not in a place the player reads from"_s;
    case Kind::stalled:
        return u"Playback stopped and didn’t start again. Press play to try once more."_s;
    }
    return {};
}

AudioPlaybackManager::Dependencies AudioPlaybackManager::Dependencies::fromContainer(ServiceContainer &container)
{
    // The support folder is the only place besides the recovery folders from which a local file is
    // played.
    return { AudioLoader::Dependencies::fromContainer(container), AppPaths::standard().supportFolder(),
        container.resolve(servicekey::accountEventBus) };
}

AudioPlaybackManager::AudioPlaybackManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_playerController(playback::newAudioPlayerController(this))
    , m_audioLoader(std::move(dependencies.loader))
    , m_applicationFolder(std::move(dependencies.applicationFolder))
{
    setupCallbacks();
    if (dependencies.events) {
        m_signedOut = dependencies.events->signedOut.subscribe([this](const SignedOutEvent &) { stop(); });
    }
    // Read back through the loader, because dependencies.loader has already been moved from.
    if (const std::shared_ptr<RecordingsRepository> &repository = m_audioLoader.dependencies().repository) {
        // Its audio can no longer be asked for: the player would only fail on the next press.
        const auto stopIfCurrent = [this](const QString &id) {
            if (m_currentRecordingId == id) {
                stop();
            }
        };
        // The handler captures a bare this, so neither subscription may outlive the manager.
        m_noteDeleted = repository->notesDeleted().subscribe(stopIfCurrent);
        m_noteGone = repository->notesGoneFromService().subscribe(stopIfCurrent);
    }
}

AudioPlaybackManager::~AudioPlaybackManager()
{
    // The task holds a guarded pointer, so an answer that still arrives finds it null and ends
    // there.
    m_loadingTask.cancel();
}

QString AudioPlaybackManager::playbackRateLabel() const
{
    const double rate = m_playbackRate;
    if (rate == std::round(rate)) {
        return QString::number(qint64(std::round(rate))) + u'x';
    }
    // Two decimals, then trailing zeros off: 1.25 stays "1.25x", while 1.5 goes from "1.50" to
    // "1.5x".
    QString text = QString::asprintf("%.2f", rate);
    while (text.contains(u'.') && text.endsWith(u'0')) {
        text.chop(1);
    }
    // A rate such as 1.999 prints as "2.00", loses both zeros and then the point left over, giving
    // "2x".
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text + u'x';
}

void AudioPlaybackManager::playRecording(const QString &recordingId)
{
    // A Source carries either an id still to be resolved or a ready file address; runLoading()
    // branches on which one is set.
    start(recordingId, Source { recordingId, std::nullopt });
}

void AudioPlaybackManager::playAudioFile(const QUrl &fileURL, const QString &recordingId)
{
    start(recordingId, Source { std::nullopt, fileURL });
}

void AudioPlaybackManager::start(const QString &recordingId, const Source &source)
{
    // Resuming needs audio that reached the player, or a load still under way; after a failure the
    // note is loaded again.
    if (m_currentRecordingId == recordingId && !m_hasFailed && (m_playerController->hasPlayer() || m_isLoadingAudio)) {
        resume();
        return;
    }
    resetForNewAudio();
    // Loading is set before the new id is published, so whoever reacts to the id finds the note
    // loading. For a note played by id the address stays empty until it has been resolved.
    setIsLoadingAudio(true);
    m_currentPlaybackURL = source.fileURL;
    setCurrentRecordingId(recordingId);
    m_showsPlayerBar = true;
    setShowPlayer(true);
    // The task may resume after the manager is destroyed, hence a guarded pointer instead of this.
    const QPointer<AudioPlaybackManager> self(this);
    m_loadingTask = TaskHandle([self, source](CancellationToken token) { return runLoading(self, source, token); });
}

void AudioPlaybackManager::playAddress(const QUrl &url)
{
    // An address counts as already current only while no note is; a note that happens to play from
    // the same URL is replaced.
    if (!m_currentRecordingId && m_currentPlaybackURL == url && !m_hasFailed && m_playerController->hasPlayer()) {
        resume();
        return;
    }
    resetForNewAudio();
    setCurrentRecordingId(std::nullopt);
    // resume() reads this flag, so pausing and resuming a bare address does not bring the player
    // bar up.
    m_showsPlayerBar = false;
    setShowPlayer(false);
    startPlayback(url);
}

// Leaves the loading flag, the current id and the chosen rate alone. The callers set the first two
// as they need, and the rate carries over to the next audio.
void AudioPlaybackManager::resetForNewAudio()
{
    // Whoever follows the audio that was current sees it go before its values are reset.
    m_currentPlaybackURL.reset();
    m_loadingTask.cancel();
    m_playerController->pause();
    m_playerController->cleanup();
    m_hasFailed = false;
    setIsPlaying(false);
    setIsBuffering(false);
    setCurrentPosition(0);
    setDuration(0);
    setBufferedPosition(0);
    resetSeeking();
    resetProgressWatch();
}

QCoro::Task<void> AudioPlaybackManager::runLoading(
    QPointer<AudioPlaybackManager> self, Source source, CancellationToken token)
{
    // A task that was cancelled changes nothing: whoever cancelled it (another note, stop) has
    // already set every published value, so a late answer must not hide or unload that one.
    try {
        token.throwIfCancelled();
        QUrl url;
        if (source.recordingId) {
            auto resolving = self->m_audioLoader.resolveAudioURL(*source.recordingId);
            url = co_await std::move(resolving);
            // During the wait the manager may have been destroyed or the task cancelled, so both
            // are checked before self is used again.
            if (!self || token.isCancelled()) {
                co_return;
            }
            self->m_currentPlaybackURL = url;
        } else {
            // A missing address becomes an empty URL, which startPlayback() refuses like any other
            // disallowed source.
            url = source.fileURL.value_or(QUrl());
        }
        self->startPlayback(url);
    } catch (const std::exception &error) {
        if (!self || token.isCancelled()) {
            co_return;
        }
        // Here the request itself was cancelled, not this task, and that is not reported as a
        // failure. The note stays current but has neither player nor load, so the next play loads
        // it afresh.
        if (isCancelledRequest(error)) {
            self->setIsLoadingAudio(false);
            co_return;
        }
        self->handlePlaybackError(describeError(error));
    }
}

void AudioPlaybackManager::startPlayback(const QUrl &url)
{
    // Recorded before the check, so that a refusal can be logged with its address and have the
    // query removed from its text.
    m_currentPlaybackURL = url;
    setupCallbacks();
    if (!isAllowedSource(url)) {
        handlePlaybackError(AudioPlaybackError(AudioPlaybackError::Kind::refusedAddress).errorDescription());
        return;
    }
    m_playerController->load(url);
    if (m_playerController->hasPlayer()) {
        m_playerController->play();
        // The chosen rate is kept by the manager, so each play() here, in resume() and in
        // endSeeking() is followed by handing it over again.
        m_playerController->setRate(m_playbackRate);
    }
    setIsPlaying(true);
    setIsLoadingAudio(false);
}

bool AudioPlaybackManager::isAllowedSource(const QUrl &url) const
{
    // Notes, files and bare addresses all pass this check before anything is loaded. Local files
    // are judged by their folder, the rest by scheme and host.
    if (url.isLocalFile()) {
        return m_audioLoader.isLocalRecoveryFile(url) || isInsideFolder(url.toLocalFile(), m_applicationFolder);
    }
    return AudioLoader::isPlayableRemoteURL(url);
}

void AudioPlaybackManager::handlePlaybackError(const QString &description)
{
    // Read before the flag is cleared below, since it decides at the end whether the note stays
    // current.
    const bool loadFailed = m_isLoadingAudio;
    // Makes the next play of the same note or address load it anew instead of resuming the failed
    // player.
    m_hasFailed = true;
    // The media backend may leave a failed player playing nothing: it is paused, so its position
    // stops and every view shows it paused, and a seek that was under way does not resume it.
    m_playerController->pause();
    resetSeeking();
    setIsPlaying(false);
    setIsLoadingAudio(false);
    setIsBuffering(false);
    setShowPlayer(false);
    const QString shown = withoutQuery(description, m_currentPlaybackURL);
    QString line = u"Playback error: "_s + shown;
    if (m_currentPlaybackURL) {
        // A signed address's query is its credential.
        line += u" | url="_s
            + m_currentPlaybackURL->adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                  .toString();
    }
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
    if (loadFailed) {
        // Nothing reached the player, so there is nothing to stand paused: the note is no longer current,
        // no view keeps an empty player for it, and play loads it anew.
        m_currentPlaybackURL.reset();
        setCurrentRecordingId(std::nullopt);
    }
    // Emitted last, so a listener that queries the manager or starts other audio meets a settled
    // state.
    Q_EMIT playbackFailed(shown);
}

void AudioPlaybackManager::setupCallbacks()
{
    // Assigning a handler replaces the former one, so running this again before each playback does
    // not double the reports. The guarded pointer turns a report that arrives after the manager is
    // gone into nothing.
    const QPointer<AudioPlaybackManager> self(this);
    AudioPlayerController &controller = *m_playerController;
    controller.onStatusChange = [self](AudioPlayerController::ItemStatus status) {
        if (!self) {
            return;
        }
        switch (status) {
        case AudioPlayerController::ItemStatus::failed:
            // A failure for which the controller has no text is still announced, with the generic
            // description.
            self->handlePlaybackError(self->m_playerController->itemError().value_or(
                AudioPlaybackError(AudioPlaybackError::Kind::unknown).errorDescription()));
            break;
        case AudioPlayerController::ItemStatus::readyToPlay:
            self->setIsLoadingAudio(false);
            self->setIsBuffering(false);
            break;
        case AudioPlayerController::ItemStatus::unknown:
            break;
        }
    };
    controller.onTimeControlChange = [self](AudioPlayerController::TimeControlStatus status) {
        if (!self) {
            return;
        }
        switch (status) {
        case AudioPlayerController::TimeControlStatus::paused:
            self->setIsPlaying(false);
            // beginSeeking() pauses the player itself. That pause, and any waiting during the
            // drag, must not alter the buffering state, which endSeeking() sets once the drag is
            // over.
            if (!self->m_isUserSeeking) {
                self->setIsBuffering(false);
            }
            break;
        case AudioPlayerController::TimeControlStatus::waitingToPlayAtSpecifiedRate:
            if (!self->m_isUserSeeking) {
                self->setIsBuffering(true);
            }
            break;
        case AudioPlayerController::TimeControlStatus::playing:
            self->setIsBuffering(false);
            self->setIsPlaying(true);
            break;
        }
    };
    controller.onDurationChange = [self](double seconds) {
        if (self) {
            self->setDuration(seconds);
        }
    };
    controller.onPositionChange = [self](double seconds) {
        // During a drag the position comes from updateSeekPosition(). The player's own reports
        // would pull it back, so they are dropped and do not reach the watch either.
        if (self && !self->m_isUserSeeking) {
            self->setCurrentPosition(seconds);
            self->watchProgress(seconds);
        }
    };
    controller.onBufferedPositionChange = [self](double seconds) {
        if (!self) {
            return;
        }
        // A negative or undefined value becomes 0. The cap applies only once the duration is
        // known: with 60 s of audio, a report of 61.5 is published as 60.
        double buffered = seconds > 0 ? seconds : 0;
        if (self->m_duration > 0) {
            buffered = std::min(buffered, self->m_duration);
        }
        self->setBufferedPosition(buffered);
    };
    controller.onPlayerItemEnded = [self] {
        if (!self) {
            return;
        }
        // The audio is rewound but stays loaded and current, so the next play resumes it from the
        // start without asking for its address again.
        self->setIsPlaying(false);
        self->setIsBuffering(false);
        self->setCurrentPosition(0);
        self->m_playerController->seek(0);
    };
}

void AudioPlaybackManager::togglePlayPause()
{
    // A press during loading is ignored; playback starts by itself when the load is done.
    if (m_isLoadingAudio) {
        return;
    }
    if (m_isPlaying) {
        pause();
    } else {
        resume();
    }
}

void AudioPlaybackManager::pause()
{
    m_playerController->pause();
    // Published at once, without waiting for the controller to report the pause; that later report
    // then changes nothing.
    setIsPlaying(false);
}

void AudioPlaybackManager::resume()
{
    if (m_showsPlayerBar) {
        setShowPlayer(true);
    }
    // While a load is still running there is no player to start, and this call has only shown the
    // bar again. The playing state is not set here but follows from the controller's report.
    if (m_playerController->hasPlayer()) {
        m_playerController->play();
        m_playerController->setRate(m_playbackRate);
    }
}

double AudioPlaybackManager::clamp(double seconds) const
{
    // With 90 s of audio, -5 becomes 0 and 100 becomes 90. Until the duration is known the upper
    // bound is 0, so every position falls back to the start.
    const double upper = std::max(m_duration, 0.0);
    // An undefined position counts as the start.
    const double value = std::isnan(seconds) ? 0.0 : seconds;
    return std::min(std::max(value, 0.0), upper);
}

void AudioPlaybackManager::seekPlayer(double seconds)
{
    if (m_playerController->hasPlayer()) {
        m_playerController->seek(seconds);
    }
}

void AudioPlaybackManager::seek(double seconds)
{
    const double position = clamp(seconds);
    // Published before the player moves, so the views jump at once; without a player only the
    // published value changes.
    setCurrentPosition(position);
    seekPlayer(position);
}

void AudioPlaybackManager::skip(double seconds)
{
    // Skipping 15 s from 80 in 90 s of audio ends at 90, and skipping back 15 s from 10 ends at 0.
    seek(clamp(m_currentPosition + seconds));
}

void AudioPlaybackManager::beginSeeking()
{
    if (m_isLoadingAudio) {
        return;
    }
    // Set before pausing, so that the controller's report of this pause leaves the buffering state
    // alone.
    m_isUserSeeking = true;
    // Must be read before pause(), which clears the playing state.
    m_wasPlayingBeforeSeek = m_isPlaying;
    pause();
}

void AudioPlaybackManager::updateSeekPosition(double seconds)
{
    // Moves only the published position; the player stays where it is until endSeeking().
    setCurrentPosition(clamp(seconds));
}

void AudioPlaybackManager::endSeeking(double seconds)
{
    if (m_isLoadingAudio) {
        return;
    }
    const double position = clamp(seconds);
    setCurrentPosition(position);
    // Cleared before the seek, so that reports from the new position are accepted again.
    m_isUserSeeking = false;
    // Bridges the gap until the player runs again; its playing report clears the buffering state.
    if (m_wasPlayingBeforeSeek) {
        setIsBuffering(true);
    }
    if (!m_playerController->hasPlayer()) {
        return;
    }
    const QPointer<AudioPlaybackManager> self(this);
    m_playerController->seek(position, [self] {
        if (!self) {
            return;
        }
        // Playback resumes only once the seek has finished. If other audio, stop() or a failure
        // came in between, resetSeeking() has cleared this flag and the late answer starts
        // nothing.
        if (self->m_wasPlayingBeforeSeek) {
            self->m_playerController->play();
            self->m_playerController->setRate(self->m_playbackRate);
            self->setIsPlaying(true);
        }
        self->m_wasPlayingBeforeSeek = false;
    });
}

void AudioPlaybackManager::cyclePlaybackRate()
{
    // The last rate wraps round to the first, and so does a rate that is not in the list. With
    // rates of 1, 1.5 and 2, say, 1.5 leads to 2 and 2 back to 1.
    const auto *found = std::find(availablePlaybackRates.cbegin(), availablePlaybackRates.cend(), m_playbackRate);
    const float next = (found == availablePlaybackRates.cend() || found + 1 == availablePlaybackRates.cend())
        ? availablePlaybackRates.front()
        : *(found + 1);
    setPlaybackRate(next);
    // The rate counts too, as a player waiting for data is not reported as playing. A paused
    // player is left alone, since resume() hands it the new rate.
    if (m_playerController->hasPlayer()
        && (m_playerController->timeControlStatus() == AudioPlayerController::TimeControlStatus::playing
            || m_playerController->rate() != 0)) {
        m_playerController->settleOnRate(next);
    }
}

void AudioPlaybackManager::stop()
{
    // The load is cancelled before any value is reset; runLoading() checks its token after the
    // wait and then leaves these values as they are.
    m_loadingTask.cancel();
    m_loadingTask = TaskHandle();
    m_playerController->pause();
    m_playerController->cleanup();
    m_hasFailed = false;
    m_showsPlayerBar = true;
    setShowPlayer(false);
    setIsPlaying(false);
    setIsBuffering(false);
    setIsLoadingAudio(false);
    setCurrentPosition(0);
    setDuration(0);
    setBufferedPosition(0);
    resetSeeking();
    resetProgressWatch();
    m_currentPlaybackURL.reset();
    // The id goes last, so whoever reacts to its disappearance finds everything else already
    // reset.
    setCurrentRecordingId(std::nullopt);
}

void AudioPlaybackManager::resetSeeking()
{
    m_isUserSeeking = false;
    m_wasPlayingBeforeSeek = false;
}

void AudioPlaybackManager::watchProgress(double seconds)
{
    // A paused, loading or buffering player stands still of right.
    const bool shouldMove = m_isPlaying && !m_isBuffering && !m_isLoadingAudio;
    // Movement, or a state in which standing still is expected, starts the count over. Reports of
    // 3.0, 3.0 and 3.1 while playing count one standstill and then clear it.
    if (!shouldMove || seconds != m_watchedPosition) {
        // Playing moves by a fraction of a second between reports; a seek jumps.
        const double played = seconds - m_watchedPosition;
        // Going from 10.0 to 10.1 adds 0.1 s; a jump from 10 to 40, or any step backwards, adds
        // nothing.
        if (shouldMove && played > 0 && played <= 1.0) {
            m_playedSinceRestart += played;
        }
        // A full second really played since the last restart gives back the whole allowance of
        // restarts, so separate stalls in a long recording do not add up to a failure.
        if (m_playedSinceRestart >= 1.0) {
            m_restartsWithoutPlaying = 0;
        }
        m_watchedPosition = seconds;
        m_reportsWithoutProgress = 0;
        return;
    }
    // Relies on the controller reporting the position even while it does not change. With a limit
    // of 5 s and a report every 0.5 s, say, the tenth unchanged report in a row goes on to the
    // restart.
    if (++m_reportsWithoutProgress < int(stallLimit / AudioPlayerController::positionInterval)) {
        return;
    }
    m_reportsWithoutProgress = 0;
    // If the maximum were 3, three restarts would be tried and the fourth standstill would end in
    // the error.
    if (m_restartsWithoutPlaying == maximumRestarts) {
        handlePlaybackError(AudioPlaybackError(AudioPlaybackError::Kind::stalled).errorDescription());
        return;
    }
    // A sink left waiting for good answers no call, but a new player may get through.
    qCWarning(playbackLog) << "Playback stood still while playing; starting the player anew at" << seconds << "s, rate"
                           << m_playbackRate;
    ++m_restartsWithoutPlaying;
    // Only what the new player plays may count towards giving back the allowance.
    m_playedSinceRestart = 0;
    m_playerController->restart();
}

void AudioPlaybackManager::resetProgressWatch()
{
    // Without this, restarts spent on one audio would count against the next.
    m_watchedPosition = 0;
    m_reportsWithoutProgress = 0;
    m_restartsWithoutPlaying = 0;
    m_playedSinceRestart = 0;
}

// The value is stored before the signal goes out, so a slot reads the new one. An unchanged value
// emits nothing, which lets a command and the controller's later report set the same state without
// a second signal.
#define KESTRELUNE_PUBLISHED_SETTER(Name, Member, Type, Signal)                                                        \
    void AudioPlaybackManager::Name(Type value)                                                                        \
    {                                                                                                                  \
        if ((Member) == value) {                                                                                       \
            return;                                                                                                    \
        }                                                                                                              \
        (Member) = value;                                                                                              \
        Q_EMIT Signal();                                                                                               \
    }

// The id is compared as an optional: going from a note to none is a change, while one bare address
// following another leaves it empty and stays silent.
KESTRELUNE_PUBLISHED_SETTER(setIsPlaying, m_isPlaying, bool, isPlayingChanged)
KESTRELUNE_PUBLISHED_SETTER(setCurrentPosition, m_currentPosition, double, currentPositionChanged)
KESTRELUNE_PUBLISHED_SETTER(setDuration, m_duration, double, durationChanged)
KESTRELUNE_PUBLISHED_SETTER(
    setCurrentRecordingId, m_currentRecordingId, const std::optional<QString> &, currentRecordingIdChanged)
KESTRELUNE_PUBLISHED_SETTER(setShowPlayer, m_showPlayer, bool, showPlayerChanged)
KESTRELUNE_PUBLISHED_SETTER(setIsLoadingAudio, m_isLoadingAudio, bool, isLoadingAudioChanged)
KESTRELUNE_PUBLISHED_SETTER(setIsBuffering, m_isBuffering, bool, isBufferingChanged)
KESTRELUNE_PUBLISHED_SETTER(setBufferedPosition, m_bufferedPosition, double, bufferedPositionChanged)
KESTRELUNE_PUBLISHED_SETTER(setPlaybackRate, m_playbackRate, float, playbackRateChanged)

#undef KESTRELUNE_PUBLISHED_SETTER

} // namespace kestrelune
