#include "askai/conversation/AskAITranscriptionViewModel.h"

namespace kestrelune {

AskAITranscriptionViewModel::AskAITranscriptionViewModel(QObject *parent)
    : QObject(parent)
{
}

void AskAITranscriptionViewModel::setRecording(bool value)
{
    if (m_isRecording != value) {
        m_isRecording = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setStoppingTransciption(bool value)
{
    if (m_isStoppingTransciption != value) {
        m_isStoppingTransciption = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setMicrophonePermission(bool value)
{
    if (m_hasMicrophonePermission != value) {
        m_hasMicrophonePermission = value;
        Q_EMIT stateChanged();
    }
}

void AskAITranscriptionViewModel::setCommittedTranscript(const QString &text)
{
    if (m_committedTranscript != text) {
        m_committedTranscript = text;
        Q_EMIT transcriptChanged();
    }
}

void AskAITranscriptionViewModel::setPartialTranscript(const QString &text)
{
    if (m_partialTranscript != text) {
        m_partialTranscript = text;
        Q_EMIT transcriptChanged();
    }
}

void AskAITranscriptionViewModel::setAudioLevel(double level)
{
    if (m_audioLevel != level) {
        m_audioLevel = level;
        Q_EMIT audioLevelChanged();
    }
}

QString AskAITranscriptionViewModel::fullTranscript() const
{
    return (m_committedTranscript + m_partialTranscript).trimmed();
}

void AskAITranscriptionViewModel::refreshMicrophonePermission()
{
    // No capture for spoken questions exists here, so the microphone cannot be offered.
    setMicrophonePermission(false);
}

QCoro::Task<void> AskAITranscriptionViewModel::startRecording()
{
    if (m_isRecording) {
        co_return;
    }
    refreshMicrophonePermission();
    co_return;
}

QCoro::Task<QString> AskAITranscriptionViewModel::stopRecording()
{
    if (!m_isRecording) {
        co_return fullTranscript();
    }
    setRecording(false);
    co_return fullTranscript();
}

QCoro::Task<void> AskAITranscriptionViewModel::cancelRecording()
{
    setRecording(false);
    setCommittedTranscript(QString());
    setPartialTranscript(QString());
    setAudioLevel(0);
    co_return;
}

} // namespace kestrelune
