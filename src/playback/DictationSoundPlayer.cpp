#include "dictation/DictationSoundPlayer.h"

#include <QFile>
#include <QUrl>
#include <QtMultimedia/QSoundEffect>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// The first of the candidates that exists, or nothing.
std::optional<QString> findSoundFile(const QString &root, QStringView name)
{
    const QString fileName = name.toString() + u".wav"_s;
    for (const QString &candidate : { root + u"/Media/"_s + fileName, root + u'/' + fileName }) {
        if (QFile::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A RIFF file of the WAVE form; what QSoundEffect decodes.
bool isWaveFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray header = file.read(12);
    return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
}

QUrl soundURL(const QString &path)
{
    if (!path.startsWith(u':')) {
        return QUrl::fromLocalFile(path);
    }
    QUrl url;
    url.setScheme(u"qrc"_s);
    url.setPath(path.mid(1));
    return url;
}

} // namespace

DictationSoundPlayer::DictationSoundPlayer(QString resourceRoot)
    : m_resourceRoot(std::move(resourceRoot))
    , m_startSound(loadSound(startSoundName))
    , m_endSound(loadSound(endSoundName))
{
}

DictationSoundPlayer::~DictationSoundPlayer() = default;

void DictationSoundPlayer::playStartSound()
{
    play(m_startSound.get());
}

void DictationSoundPlayer::playEndSound()
{
    play(m_endSound.get());
}

QUrl DictationSoundPlayer::startSoundSource() const
{
    return m_startSound ? m_startSound->source() : QUrl();
}

QUrl DictationSoundPlayer::endSoundSource() const
{
    return m_endSound ? m_endSound->source() : QUrl();
}

std::unique_ptr<QSoundEffect> DictationSoundPlayer::loadSound(QStringView name) const
{
    const std::optional<QString> path = findSoundFile(m_resourceRoot, name);
    if (!path || !isWaveFile(*path)) {
        return nullptr;
    }
    // The effect decodes the whole file into memory once; each play starts from there.
    auto sound = std::make_unique<QSoundEffect>();
    sound->setSource(soundURL(*path));
    sound->setVolume(volume);
    return sound;
}

void DictationSoundPlayer::play(QSoundEffect *sound)
{
    if (sound == nullptr) {
        return;
    }
    // Stopping rewinds, so a cue started again while it sounds begins anew instead of overlapping.
    sound->stop();
    sound->play();
}

} // namespace kestrelune
