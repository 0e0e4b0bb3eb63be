#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace kestrelune {

// The voice input of an Ask AI screen: whether a spoken question is being recorded or stopped, its
// committed and partial text and the input level. This build has no capture for spoken questions, so
// the microphone answers as refused and a recording never starts; the screen then offers typing only.
// The capture side writes the state through the setters. Main thread only.
class AskAITranscriptionViewModel : public QObject {
    Q_OBJECT

public:
    explicit AskAITranscriptionViewModel(QObject *parent = nullptr);

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    void setRecording(bool value);
    // Spelled as the screen's other parts know it.
    [[nodiscard]] bool isStoppingTransciption() const { return m_isStoppingTransciption; }
    void setStoppingTransciption(bool value);
    [[nodiscard]] bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    void setMicrophonePermission(bool value);
    [[nodiscard]] const QString &committedTranscript() const { return m_committedTranscript; }
    void setCommittedTranscript(const QString &text);
    [[nodiscard]] const QString &partialTranscript() const { return m_partialTranscript; }
    void setPartialTranscript(const QString &text);
    // From 0 to 1.
    [[nodiscard]] double audioLevel() const { return m_audioLevel; }
    void setAudioLevel(double level);

    // The committed text followed by the partial one, trimmed.
    [[nodiscard]] QString fullTranscript() const;

    // Reads whether the microphone may be used for spoken questions.
    void refreshMicrophonePermission();
    // Starts a spoken question when the microphone may be used; nothing while one is recorded.
    QCoro::Task<void> startRecording();
    // Ends the spoken question and gives its text; while none is recorded, the text as it stands.
    QCoro::Task<QString> stopRecording();
    // Ends the spoken question and drops its text; the level falls to 0.
    QCoro::Task<void> cancelRecording();

Q_SIGNALS:
    void stateChanged();
    void transcriptChanged();
    void audioLevelChanged();

private:
    bool m_isRecording = false;
    bool m_isStoppingTransciption = false;
    bool m_hasMicrophonePermission = true;
    QString m_committedTranscript;
    QString m_partialTranscript;
    double m_audioLevel = 0.5;
};

} // namespace kestrelune
