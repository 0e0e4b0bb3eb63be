#pragma once

#include "foundation/Cancellation.h"
#include "foundation/MonotonicClock.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QTextDocument;
class QVariantAnimation;

namespace kestrelune {

// A one-paragraph title that may be replaced while the user watches. The first time it is shown it
// shows its text at once; after that, every new text hides all words and brings them back one by
// one in word order, one every `wordFadeDelay`, each fading in over 0.3 s. Words are joined by single
// spaces and hidden words keep their place, so lines never reflow during a reveal. It wraps at the
// width it is given. Main thread only.
class AnimatedTitle : public QWidget {
    Q_OBJECT

public:
    AnimatedTitle(QString text, QFont font, QColor textColor, std::chrono::milliseconds wordFadeDelay,
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(), QWidget *parent = nullptr);
    ~AnimatedTitle() override;

    static constexpr std::chrono::milliseconds wordFadeDuration { 300 };

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    void setTitleFont(const QFont &font);
    void setTextColor(const QColor &color);
    void setWordFadeDelay(std::chrono::milliseconds delay) { m_wordFadeDelay = delay; }

    // The words of a text: split at every kind of white space, empty pieces dropped.
    [[nodiscard]] static QStringList wordsOf(const QString &text);
    [[nodiscard]] QStringList words() const { return wordsOf(m_text); }
    // Index of the last word made visible; -1 while none is.
    [[nodiscard]] int wordRevealIndex() const { return m_wordRevealIndex; }
    // How opaque word `index` is drawn right now, 0 to 1.
    [[nodiscard]] qreal wordOpacity(int index) const;
    [[nodiscard]] bool hasAppeared() const { return m_hasAppeared; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void handleAppear();
    void handleTextChange(const QString &newText);
    void reveal(int index);
    void stopFades();
    void rebuildDocument() const;
    static QCoro::Task<void> revealWords(QPointer<AnimatedTitle> title, std::shared_ptr<MonotonicClock> clock,
        int wordCount, std::chrono::milliseconds delay, CancellationToken token);

    QString m_text;
    QFont m_font;
    QColor m_textColor;
    std::chrono::milliseconds m_wordFadeDelay;
    std::shared_ptr<MonotonicClock> m_clock;
    std::optional<QString> m_lastText;
    bool m_hasAppeared = false;
    int m_wordRevealIndex = -1;
    QList<qreal> m_wordOpacity;
    QList<QVariantAnimation *> m_fades;
    TaskHandle m_animationTask;
    mutable std::unique_ptr<QTextDocument> m_document;
    mutable bool m_documentStale = true;
};

} // namespace kestrelune
