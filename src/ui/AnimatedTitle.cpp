#include "ui/AnimatedTitle.h"
#include "ui/MotionCurves.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QPainter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

namespace kestrelune {
namespace {

} // namespace

AnimatedTitle::AnimatedTitle(QString text, QFont font, QColor textColor, std::chrono::milliseconds wordFadeDelay,
    std::shared_ptr<MonotonicClock> clock, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(font)
    , m_textColor(textColor)
    , m_wordFadeDelay(wordFadeDelay)
    , m_clock(std::move(clock))
    , m_document(std::make_unique<QTextDocument>())
{
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_text);
}

// A reveal that is still running only writes the index; with the title gone it finds nothing to write.
AnimatedTitle::~AnimatedTitle()
{
    m_animationTask.cancel();
}

QStringList AnimatedTitle::wordsOf(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whiteSpace, Qt::SkipEmptyParts);
}

void AnimatedTitle::setText(const QString &text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    setAccessibleName(m_text);
    m_documentStale = true;
    updateGeometry();
    // Before its first appearance the title has nothing on screen to animate; appearing shows it whole.
    if (m_hasAppeared) {
        handleTextChange(m_text);
    }
    update();
}

void AnimatedTitle::setTitleFont(const QFont &font)
{
    m_font = font;
    m_documentStale = true;
    updateGeometry();
    update();
}

void AnimatedTitle::setTextColor(const QColor &color)
{
    m_textColor = color;
    m_documentStale = true;
    update();
}

qreal AnimatedTitle::wordOpacity(int index) const
{
    if (index < 0 || index > m_wordRevealIndex) {
        return 0;
    }
    return index < m_wordOpacity.size() ? m_wordOpacity[index] : 1.0;
}

void AnimatedTitle::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    handleAppear();
}

// Only the first appearance counts; the title then shows every word without a fade.
void AnimatedTitle::handleAppear()
{
    if (m_hasAppeared) {
        return;
    }
    m_hasAppeared = true;
    m_lastText = m_text;
    stopFades();
    m_wordOpacity = QList<qreal>(words().size(), 1.0);
    m_wordRevealIndex = static_cast<int>(m_wordOpacity.size()) - 1;
    m_documentStale = true;
    update();
}

void AnimatedTitle::handleTextChange(const QString &newText)
{
    if (m_lastText == newText) {
        return;
    }
    m_lastText = newText;
    m_animationTask.cancel();
    stopFades();
    const int count = static_cast<int>(wordsOf(newText).size());
    m_wordOpacity = QList<qreal>(count, 0.0);
    m_wordRevealIndex = -1;
    m_documentStale = true;
    update();
    m_animationTask
        = TaskHandle([title = QPointer<AnimatedTitle>(this), clock = m_clock, count, delay = m_wordFadeDelay](
                         CancellationToken token) { return revealWords(title, clock, count, delay, token); });
}

// Each step checks the token and writes with no suspension in between, so a cancelled reveal never
// writes again and the hidden state of a newer text holds until its own first step.
QCoro::Task<void> AnimatedTitle::revealWords(QPointer<AnimatedTitle> title, std::shared_ptr<MonotonicClock> clock,
    int wordCount, std::chrono::milliseconds delay, CancellationToken token)
{
    for (int index = 0; index < wordCount; ++index) {
        if (token.isCancelled()) {
            co_return;
        }
        co_await clock->sleep(delay, token);
        if (token.isCancelled() || !title) {
            co_return;
        }
        title->reveal(index);
    }
}

void AnimatedTitle::reveal(int index)
{
    m_wordRevealIndex = index;
    if (index >= m_wordOpacity.size()) {
        return;
    }
    auto *fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(static_cast<int>(wordFadeDuration.count()));
    fade->setEasingCurve(easeOutCurve());
    connect(fade, &QVariantAnimation::valueChanged, this, [this, index](const QVariant &value) {
        if (index < m_wordOpacity.size()) {
            m_wordOpacity[index] = value.toReal();
            m_documentStale = true;
            update();
        }
    });
    connect(fade, &QVariantAnimation::finished, this, [this, fade] {
        m_fades.removeOne(fade);
        fade->deleteLater();
    });
    m_fades.append(fade);
    fade->start();
}

void AnimatedTitle::stopFades()
{
    for (QVariantAnimation *fade : std::exchange(m_fades, {})) {
        fade->stop();
        fade->deleteLater();
    }
}

// One run of text with every word in the title's colour at its own opacity; the joining spaces have
// no colour of their own.
void AnimatedTitle::rebuildDocument() const
{
    if (!m_documentStale) {
        return;
    }
    m_documentStale = false;
    m_document->clear();
    m_document->setDefaultFont(m_font);
    m_document->setDocumentMargin(0);
    QTextCursor cursor(m_document.get());
    const QStringList titleWords = words();
    for (int index = 0; index < titleWords.size(); ++index) {
        if (index > 0) {
            QTextCharFormat space;
            space.setForeground(Qt::transparent);
            cursor.insertText(QStringLiteral(" "), space);
        }
        QColor color = m_textColor;
        color.setAlphaF(static_cast<float>(m_textColor.alphaF() * wordOpacity(index)));
        QTextCharFormat format;
        format.setForeground(color);
        cursor.insertText(titleWords[index], format);
    }
}

int AnimatedTitle::heightForWidth(int width) const
{
    rebuildDocument();
    m_document->setTextWidth(width);
    return static_cast<int>(std::ceil(m_document->size().height()));
}

QSize AnimatedTitle::sizeHint() const
{
    rebuildDocument();
    m_document->setTextWidth(-1);
    const QSizeF natural = m_document->size();
    return { static_cast<int>(std::ceil(natural.width())), static_cast<int>(std::ceil(natural.height())) };
}

QSize AnimatedTitle::minimumSizeHint() const
{
    return { 0, QFontMetrics(m_font).height() };
}

void AnimatedTitle::paintEvent(QPaintEvent *)
{
    rebuildDocument();
    m_document->setTextWidth(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_document->drawContents(&painter, QRectF(rect()));
}

} // namespace kestrelune
