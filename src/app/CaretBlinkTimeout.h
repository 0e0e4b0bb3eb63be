#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace kestrelune {

// Stops the caret's blink in every field of the application after a while without input, as the
// desktop does, and leaves the caret shown steadily: a window left open with the keys in a field
// would otherwise wake the process twice a second for as long as it stays open. The next key press,
// click or input-method text starts the blink again. One per application, for its lifetime.
class CaretBlinkTimeout final : public QObject {
public:
    // The desktop's own wait before it stops a caret's blink.
    static constexpr std::chrono::milliseconds desktopTimeout { 10'000 };

    explicit CaretBlinkTimeout(std::chrono::milliseconds timeout = desktopTimeout);
    ~CaretBlinkTimeout() override;

    CaretBlinkTimeout(const CaretBlinkTimeout &) = delete;
    CaretBlinkTimeout &operator=(const CaretBlinkTimeout &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopBlinking();
    void resumeBlinking();

    QTimer m_idle;
    // The flash time the blink resumes with; set while the blink is stopped.
    int m_desktopFlashTime = 0;
    bool m_stopped = false;
};

} // namespace kestrelune
