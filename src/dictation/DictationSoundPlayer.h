#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <memory>

class QSoundEffect;

namespace kestrelune {

// The two short cues of a dictation: one when a session starts listening, one when the user ends it.
// A cue restarts from its beginning when it is started again while it sounds, so it never overlaps
// itself. A cue whose file is missing or is no WAV file stays silent; the player works all the same.
//
// Its code lives in the playback module (platform/playback/PlaybackModule.h), the only one linked to the
// multimedia libraries: the program makes one with playback::newDictationSoundPlayer() and reaches it
// through virtual calls.
//
// Main thread only.
class DictationSoundPlayer {
public:
    static constexpr QStringView startSoundName = u"Dictation start";
    static constexpr QStringView endSoundName = u"Dictation end";
    // On the scale 0 to 1.
    static constexpr float volume = 0.35F;
    // The application's own sounds.
    static constexpr QStringView defaultResourceRoot = u":/sounds";

    // Loads both cues from `resourceRoot`: "<name>.wav" in its folder "Media", else at its top. In the
    // playback module only.
    explicit DictationSoundPlayer(QString resourceRoot = defaultResourceRoot.toString());
    virtual ~DictationSoundPlayer();
    DictationSoundPlayer(const DictationSoundPlayer &) = delete;
    DictationSoundPlayer &operator=(const DictationSoundPlayer &) = delete;

    virtual void playStartSound();
    virtual void playEndSound();

    [[nodiscard]] bool hasStartSound() const { return m_startSound != nullptr; }
    [[nodiscard]] bool hasEndSound() const { return m_endSound != nullptr; }
    // Where a cue was loaded from; empty when it has none.
    [[nodiscard]] virtual QUrl startSoundSource() const;
    [[nodiscard]] virtual QUrl endSoundSource() const;

private:
    [[nodiscard]] std::unique_ptr<QSoundEffect> loadSound(QStringView name) const;
    static void play(QSoundEffect *sound);

    QString m_resourceRoot;
    std::unique_ptr<QSoundEffect> m_startSound;
    std::unique_ptr<QSoundEffect> m_endSound;
};

} // namespace kestrelune
