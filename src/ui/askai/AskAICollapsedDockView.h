#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QKeyEvent;

namespace kestrelune {

// The bar that stands for the collapsed Ask AI panel: an "Ask anything" field with a microphone
// button inside its trailing end and a round red record button beside it. It only reports clicks,
// and the keys typed on the field while it has the keyboard.
class AskAICollapsedDockView : public QWidget {
    Q_OBJECT

public:
    // The row is at most this wide, centred in the area the dock gets.
    static constexpr int maximumRowWidth = 420;

    explicit AskAICollapsedDockView(QWidget *parent = nullptr);

    void setOnOpen(std::function<void()> onOpen) { m_onOpen = std::move(onOpen); }
    // Run with a key that types text on the focused field, in place of dropping it as a button would;
    // Space and Return still press the field.
    void setOnType(std::function<void(const QKeyEvent &)> onType) { m_onType = std::move(onType); }
    void setOnMicTap(std::function<void()> onMicTap) { m_onMicTap = std::move(onMicTap); }
    void setOnRecordTap(std::function<void()> onRecordTap) { m_onRecordTap = std::move(onRecordTap); }
    [[nodiscard]] bool isRecordDisabled() const { return m_isRecordDisabled; }
    void setRecordDisabled(bool isRecordDisabled);
    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    void setRecording(bool isRecording);

    [[nodiscard]] QAbstractButton *openButton() const { return m_openButton; }
    [[nodiscard]] QAbstractButton *micButton() const { return m_micButton; }
    [[nodiscard]] QAbstractButton *recordButton() const { return m_recordButton; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOutRow();

    std::function<void()> m_onOpen;
    std::function<void(const QKeyEvent &)> m_onType;
    std::function<void()> m_onMicTap;
    std::function<void()> m_onRecordTap;
    bool m_isRecordDisabled = false;
    bool m_isRecording = false;
    QAbstractButton *m_openButton;
    QAbstractButton *m_micButton;
    QAbstractButton *m_recordButton;
};

} // namespace kestrelune
