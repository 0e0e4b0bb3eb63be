/*
 * Shows a scrolling list of questions and answers with an input bar below it, and keeps both in
 * step with a view model. Edits and submitted questions go out to the model; its change signals
 * come back to syncEntries, syncInput and syncError, which take no arguments and read the model's
 * current state. Entry blocks follow the model's order and are reused while the list only grows,
 * so a streamed answer is updated in place. The scroll animation, the scroll bar's signals and
 * updateNearBottom share the scroll flags, and from them follows whether the button back to the
 * bottom shows. The model is held through a QPointer and is checked before use.
 */
#include "ui/meetings/MeetingPanelAskAIView.h"

#include "foundation/MonotonicClock.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/MacMarkdownTextView.h"
#include "ui/MotionCurves.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticLabel.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/meetings/MeetingPanelControls.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace meetingpanel {
namespace {

constexpr int bubbleRadius = 18;
constexpr int answerTrailingSpace = 30;

// White space alone counts as blank, so a streaming answer that has so far brought only a newline
// still shows the typing dot.
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Questions and answers: markdown in the label colour inside a rounded bubble, outlined for a
// question and filled for an answer.
class Bubble : public QWidget {
public:
    Bubble(bool isQuestion, QWidget *parent)
        : QWidget(parent)
        , m_isQuestion(isQuestion)
        , m_text(new MacMarkdownTextView(QString(), MacMarkdownTextView::labelColor(), {}, this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 14);
        layout->addWidget(m_text);
        // Maximum makes the size hint the greatest width, so a short text gets a small bubble
        // beside the row's stretch, while a long one can still be squeezed and wrap.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }

    void setText(const QString &text) { m_text->setValue(text, MacMarkdownTextView::labelColor()); }
    [[nodiscard]] MacMarkdownTextView *textView() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = colorsOf(*this);
        QPainterPath shape;
        // Half a pixel in on every side puts the 1-pixel pen on pixel centres; drawn on the
        // widget's very edge, half of the outline would be cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bubbleRadius, bubbleRadius);
        if (m_isQuestion) {
            painter.setPen(QPen(withOpacity(colors.primary, 0.22), 1));
            painter.drawPath(shape);
        } else {
            painter.fillPath(shape, withOpacity(colors.primary, 0.08));
        }
    }

private:
    bool m_isQuestion;
    MacMarkdownTextView *m_text;
};

// The dot that stands for an answer not yet arriving: it grows in after half a second, then breathes.
class TypingIndicator : public QWidget {
public:
    static constexpr int diameter = 18;

    explicit TypingIndicator(QWidget *parent)
        : QWidget(parent)
        , m_appear(new QVariantAnimation(this))
        , m_pulse(new QSequentialAnimationGroup(this))
    {
        setAccessibleName(tr("Answering"));
        setFixedSize(diameter, diameter);
        m_appear->setStartValue(0.0);
        m_appear->setEndValue(1.0);
        m_appear->setDuration(400);
        m_appear->setEasingCurve(QEasingCurve::OutQuad);
        connect(m_appear, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_appearProgress = value.toDouble();
            update();
        });
        // Two steps of 750 ms make one breath of 1.5 s. Each step ends at the value where the
        // other starts, so the loop has no jump.
        for (const auto &[from, to] : { std::pair { 0.0, 1.0 }, std::pair { 1.0, 0.0 } }) {
            auto *step = new QVariantAnimation(m_pulse);
            step->setStartValue(from);
            step->setEndValue(to);
            step->setDuration(750);
            // Slowing into 1 and speeding up out of it, the dot lingers at its smallest and turns
            // quickly at its largest. The exact comparison works because from is one of the two
            // literals above.
            step->setEasingCurve(from == 0.0 ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
            connect(step, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
                m_pulseProgress = value.toDouble();
                update();
            });
            m_pulse->addAnimation(step);
        }
        m_pulse->setLoopCount(-1);
        // The pulse starts 400 ms after the appearance does, which is that animation's duration:
        // change the two figures together. With this as context object, neither timer fires after
        // the indicator is destroyed.
        QTimer::singleShot(500, this, [this] {
            m_appear->start();
            QTimer::singleShot(400, this, [this] { m_pulse->start(); });
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At full pulse the factor is 1 - 0.375 = 0.625, so the 18-pixel dot shrinks to 11.25
        // pixels while its opacity falls to 0.8. Both are multiplied by the appearance, so a dot
        // that is still growing in stays faint and small.
        const double scale = m_appearProgress * (1.0 - (1.0 - 0.625) * m_pulseProgress);
        const double opacity = m_appearProgress * (1.0 - 0.2 * m_pulseProgress);
        painter.setOpacity(opacity);
        const double side = diameter * scale;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colorsOf(*this).primary, 0.8));
        painter.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    }

private:
    QVariantAnimation *m_appear;
    QSequentialAnimationGroup *m_pulse;
    // Scale and opacity are both 0 while this is 0, so nothing is painted until the first half
    // second has passed.
    double m_appearProgress = 0;
    double m_pulseProgress = 0;
};

// A fade at one edge of the conversation: the panel's surface melting into the list.
class EdgeFade : public QWidget {
public:
    EdgeFade(bool atTop, QWidget *parent)
        : QWidget(parent)
        , m_atTop(atTop)
    {
        // The fade lies over the scroll area, so clicks and wheel turns have to pass through it to
        // the conversation.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor surface = colorsOf(*this).regularMaterial;
        QLinearGradient gradient(0, 0, 0, height());
        // The full surface colour belongs at the panel's edge and the transparent one towards the
        // list: positions 0 and 1 for the top fade, swapped for the bottom one.
        gradient.setColorAt(m_atTop ? 0 : 1, surface);
        gradient.setColorAt(m_atTop ? 1 : 0, withOpacity(surface, 0));
        painter.fillRect(rect(), gradient);
    }

private:
    bool m_atTop;
};

} // namespace

// One question with its answer, or with the typing dot while the answer has not started.
class EntryBlock : public QWidget {
public:
    // The block keeps the entry's id but not the entry. A click on the copy button only reports
    // that id through onCopy; clipboard and copied mark are the view's business.
    EntryBlock(const QAEntry &entry, std::function<void(const QUuid &)> onCopy, QWidget *parent)
        : QWidget(parent)
        , m_id(entry.id)
        , m_question(new Bubble(true, this))
        , m_answerRow(new QWidget(this))
        , m_answer(new Bubble(false, m_answerRow))
        , m_copy(new CopyButton(m_answerRow))
        , m_typingRow(new QWidget(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 0);
        layout->setSpacing(0);

        auto *questionRow = new QHBoxLayout;
        questionRow->setContentsMargins(0, 0, 0, 8);
        questionRow->addStretch(1);
        questionRow->addWidget(m_question);
        layout->addLayout(questionRow);

        auto *answerRow = new QHBoxLayout(m_answerRow);
        answerRow->setContentsMargins(0, 0, 0, 8);
        auto *answerColumn = new QVBoxLayout;
        answerColumn->setSpacing(6);
        answerColumn->addWidget(m_answer, 0, Qt::AlignLeft);
        answerColumn->addWidget(m_copy, 0, Qt::AlignLeft);
        answerRow->addLayout(answerColumn);
        answerRow->addStretch(1);
        answerRow->addSpacing(answerTrailingSpace);
        layout->addWidget(m_answerRow);

        auto *typingRow = new QHBoxLayout(m_typingRow);
        typingRow->setContentsMargins(0, 6, answerTrailingSpace, 6);
        typingRow->setSpacing(8);
        typingRow->addWidget(new TypingIndicator(m_typingRow), 0, Qt::AlignTop);
        typingRow->addStretch(1);
        layout->addWidget(m_typingRow);
        // The newest block is given a minimum height of a whole visible area. This stretch takes
        // the surplus, so question and answer stay at the top of the block instead of being spread
        // over it.
        layout->addStretch(1);

        connect(m_copy, &QAbstractButton::clicked, this, [this, onCopy = std::move(onCopy)] { onCopy(m_id); });
        // Fills the block without a copied mark; syncEntries applies the entry once more with the
        // real one.
        apply(entry, false);
    }

    [[nodiscard]] const QUuid &id() const { return m_id; }
    // isVisibleTo tells whether the button would show if the block did, so the result also holds
    // while the tab itself is hidden. A hidden answer row gives null as well.
    [[nodiscard]] QWidget *copyButton() const { return m_copy->isVisibleTo(this) ? m_copy : nullptr; }

    void apply(const QAEntry &entry, bool copied)
    {
        m_question->setText(entry.question);
        const bool answerEmpty = isBlank(entry.answer);
        // Streaming and still blank shows the dot; streaming with text, or finished, shows the
        // answer. An answer that finished blank therefore gets an empty bubble, without a copy
        // button.
        const bool showsAnswer = !answerEmpty || !entry.isStreaming;
        m_answerRow->setVisible(showsAnswer);
        // Made anew each time it shows, so the dot grows in again for the next question.
        if (showsAnswer != m_typingRow->isHidden()) {
            m_typingRow->setVisible(!showsAnswer);
        }
        m_answer->setText(entry.answer);
        m_copy->setVisible(!answerEmpty);
        m_copy->setCopied(copied);
    }

private:
    QUuid m_id;
    Bubble *m_question;
    QWidget *m_answerRow;
    Bubble *m_answer;
    CopyButton *m_copy;
    QWidget *m_typingRow;
};

} // namespace meetingpanel

using meetingpanel::EntryBlock;
using meetingpanel::RoundIconButton;

// Members are initialised in the header's order of declaration, so m_conversation, m_content and
// m_inputBar have to stay declared before the widgets that take them as parent.
MeetingPanelAskAIView::MeetingPanelAskAIView(MeetingPanelAskAIViewModel &viewModel,
    std::optional<QString> activeRecordingId, TranscriptProvider transcriptProvider,
    std::shared_ptr<MonotonicClock> clock, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(&viewModel)
    , m_activeRecordingId(std::move(activeRecordingId))
    , m_transcriptProvider(std::move(transcriptProvider))
    , m_clock(std::move(clock))
    , m_conversation(new QWidget(this))
    , m_scrollArea(new QScrollArea(m_conversation))
    , m_content(new QWidget)
    , m_contentLayout(new QVBoxLayout(m_content))
    , m_emptySpacer(new QWidget(m_content))
    , m_bottomMarker(new QWidget(m_content))
    , m_topFade(new meetingpanel::EdgeFade(true, m_conversation))
    , m_bottomFade(new meetingpanel::EdgeFade(false, m_conversation))
    , m_scrollButton(new RoundIconButton(
          u"arrow.down"_s, 34, 14, [](const SemanticColors &colors, bool) { return withOpacity(colors.primary, 0.75); },
          [this](const SemanticColors &, bool) { return assetcolors::gray100().color(appearanceOf(palette()), 0.9); },
          m_conversation))
    , m_errorLabel(new SemanticLabel(QString(), SemanticLabel::Role::red, this))
    , m_inputBar(new QWidget(this))
    , m_composer(new AskAIComposerNativeTextView(m_inputBar))
    , m_sendButton(new RoundIconButton(
          u"paperplane.fill"_s, 36, 14, [](const SemanticColors &, bool) { return QColor(Qt::white); },
          [](const SemanticColors &colors, bool enabled) {
              return enabled ? colors.blue : withOpacity(colors.primary, 0.7);
          },
          m_inputBar))
    , m_scrollAnimation(new QVariantAnimation(this))
    , m_scrollButtonAnimation(new QVariantAnimation(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_conversation, 1);
    layout->addWidget(m_errorLabel);
    layout->addWidget(m_inputBar);

    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    OverlayScrollerScrollView::configureScrollBars(*m_scrollArea, Qt::Vertical, false);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    // The layout's order is spacer, entry blocks, marker, stretch. syncEntries inserts blocks
    // right before the marker, so the marker's lower edge is where the conversation ends; all
    // bottom measurements rely on that.
    m_contentLayout->addWidget(m_emptySpacer);
    m_bottomMarker->setFixedHeight(1);
    m_contentLayout->addWidget(m_bottomMarker);
    m_contentLayout->addStretch(1);
    m_scrollArea->setWidget(m_content);
    // The scroll area fills the widget it takes; the conversation shows the card's surface instead.
    m_content->setAutoFillBackground(false);
    m_scrollArea->viewport()->installEventFilter(this);
    m_content->installEventFilter(this);

    m_scrollButton->setAccessibleName(tr("Scroll to bottom"));
    // The anchor is the middle of the lower edge, (17, 34) for this 34-pixel button. Its
    // constructor has already fixed the size, so width and height can be read before any layout.
    m_scrollButton->setEntrance(
        scrollButtonStartScale, QPointF(m_scrollButton->width() / 2.0, m_scrollButton->height()));
    // Presence 0 and hidden is the state that goes with m_showScrollButton being false. It has to
    // be set up here, because setShowScrollButton ignores a call that does not change the flag.
    m_scrollButton->setPresence(0);
    m_scrollButton->hide();
    connect(m_scrollButton, &QAbstractButton::clicked, this, [this] {
        // A button on its way out is gone already.
        if (m_showScrollButton) {
            scrollToBottom(250);
        }
    });
    m_scrollButtonAnimation->setDuration(scrollButtonTransitionMs);
    m_scrollButtonAnimation->setEasingCurve(easeInOutCurve());
    connect(m_scrollButtonAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Setting up the next run reports values too; only a running one moves the button.
        if (m_scrollButtonAnimation->state() != QAbstractAnimation::Stopped) {
            m_scrollButton->setPresence(value.toDouble());
        }
    });
    // Qt emits finished only when a run reaches its end, so a leaving that is stopped and reversed
    // does not hide the button. The list gets the button's band back only once the button has
    // faded out.
    connect(m_scrollButtonAnimation, &QVariantAnimation::finished, this, [this] {
        if (!m_showScrollButton) {
            m_scrollButton->hide();
            layOutOverlays();
        }
    });

    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(systemFont(11, QFont::Medium));
    m_errorLabel->setOpacity(0.8);
    m_errorLabel->hide();

    auto *inputLayout = new QHBoxLayout(m_inputBar);
    inputLayout->setContentsMargins(14, 4, 4, 4);
    inputLayout->setSpacing(8);
    inputLayout->addWidget(m_composer, 1, Qt::AlignBottom);
    inputLayout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    // The bar is a plain QWidget without a background of its own; eventFilter paints the rounded
    // one.
    m_inputBar->installEventFilter(this);
    AskAIComposerStyle style;
    style.fontSize = 13;
    style.fontWeight = QFont::Medium;
    style.lineHeightMultiple = 1.18;
    style.topInset = 0;
    style.horizontalInset = 0;
    style.maxVisibleLines = 4;
    style.minVisibleLines = 1;
    m_composer->setStyle(style);
    m_composer->setPlaceholder(tr("Ask AI"));
    m_composer->setForegroundColor(
        ColorResource(u"primary95"_s, withOpacity(SemanticColors::forAppearance(Appearance::light).primary, 0.95),
            withOpacity(SemanticColors::forAppearance(Appearance::dark).primary, 0.95)));
    m_composer->setEditable(true);
    m_composer->setMinimumHeight(26);
    m_composer->setContentsMargins(0, 0, 0, 6);
    m_composer->setAccessibleName(tr("Ask AI"));
    m_composer->setOnSubmit([this] { submitQuestion(); });
    // If the model answers with inputTextChanged, syncInput finds equal texts and leaves the
    // composer alone, which ends the round trip.
    connect(m_composer, &AskAIComposerNativeTextView::textEdited, this, [this](const QString &text) {
        if (m_viewModel) {
            m_viewModel->setInputText(text);
        }
    });
    m_sendButton->setAccessibleName(tr("Send"));
    m_sendButton->setDisabledOpacity(0.55);
    connect(m_sendButton, &QAbstractButton::clicked, this, &MeetingPanelAskAIView::submitQuestion);

    // Runs from 0 to 1 of the way to the bottom, measured afresh at every step: blocks just added are
    // laid out only on a later turn of the event loop, and the bottom moves down with them.
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_scrollAnimation->state() != QAbstractAnimation::Stopped) {
            // Starting at 100 with the bottom at 500, the half-way value gives 300. If new blocks
            // have moved the bottom to 700 by then, the same value gives 400, and the last step
            // still lands on the bottom.
            const int travel = bottomOffset() - m_scrollStart;
            m_scrollArea->verticalScrollBar()->setValue(m_scrollStart + qRound(travel * value.toDouble()));
        }
    });
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        // On a loaded machine the scroll may end on its first step, before the blocks just added were
        // laid out: the bottom they move down is followed until the next change of the entries.
        m_followsLayoutToBottom = true;
        m_scrollArea->verticalScrollBar()->setValue(bottomOffset());
        // The animation is already stopped when finished is emitted, so this measures the real
        // distance instead of taking the shortcut for a running scroll.
        updateNearBottom();
    });
    // The user's own scrolling (wheel, drag, keys) takes over from a scroll to the bottom under way. Moving
    // up, the user has left the newest exchange to read an older one: new questions leave the view there.
    connect(m_scrollArea->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        m_scrollAnimation->stop();
        m_followsLayoutToBottom = false;
        // At this signal the slider position is already the new one while value is still the old
        // one, so 400 against 520 means upwards. The setValue calls in this class do not emit
        // actionTriggered and are never taken for the user's scrolling.
        const QScrollBar *bar = m_scrollArea->verticalScrollBar();
        if (bar->sliderPosition() < bar->value()) {
            m_userScrolledUp = true;
        }
    });
    connect(
        m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this, &MeetingPanelAskAIView::updateNearBottom);
    // Content that grows or shrinks can change the range while the value stays, so the distance to
    // the bottom has to be judged here too. Following comes first, so that the judgement sees the
    // corrected position.
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_followsLayoutToBottom) {
            m_scrollArea->verticalScrollBar()->setValue(bottomOffset());
        }
        updateNearBottom();
    });

    connect(&viewModel, &MeetingPanelAskAIViewModel::entriesChanged, this, &MeetingPanelAskAIView::syncEntries);
    connect(&viewModel, &MeetingPanelAskAIViewModel::inputTextChanged, this, &MeetingPanelAskAIView::syncInput);
    connect(&viewModel, &MeetingPanelAskAIViewModel::canSendMessageChanged, this, &MeetingPanelAskAIView::syncInput);
    connect(&viewModel, &MeetingPanelAskAIViewModel::errorMessageChanged, this, &MeetingPanelAskAIView::syncError);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            m_composer->setFocused(true);
        }
    });
    // The signals report only later changes, so the state the model already has is fetched once.
    // With entries present this also starts a scroll, which the one from showEvent replaces; with
    // none the shown count stays 0 and nothing scrolls.
    syncEntries();
    syncInput();
    syncError();
}

MeetingPanelAskAIView::~MeetingPanelAskAIView() = default;

// Defined here because the header only declares RoundIconButton, and turning the pointer into a
// QWidget needs the full type.
QWidget *MeetingPanelAskAIView::sendButton() const
{
    return m_sendButton;
}

// Null for an unknown id as well as for an entry whose answer is blank.
QWidget *MeetingPanelAskAIView::copyButton(const QUuid &entryId) const
{
    for (EntryBlock *block : m_blocks) {
        if (block->id() == entryId) {
            return block->copyButton();
        }
    }
    return nullptr;
}

QWidget *MeetingPanelAskAIView::entryBlock(const QUuid &entryId) const
{
    for (EntryBlock *block : m_blocks) {
        if (block->id() == entryId) {
            return block;
        }
    }
    return nullptr;
}

void MeetingPanelAskAIView::setActiveRecordingId(const std::optional<QString> &id)
{
    // Two empty ids count as equal too. The id given to the constructor does not pass through
    // here; it reaches the model from showEvent.
    if (m_activeRecordingId == id) {
        return;
    }
    m_activeRecordingId = id;
    if (m_viewModel) {
        m_viewModel->updateRecordingId(id);
    }
}

// Both the composer's submit callback and the send button end here. Without a transcript provider
// the model gets an empty transcript.
void MeetingPanelAskAIView::submitQuestion()
{
    if (!m_viewModel) {
        return;
    }
    // Computed at every attempt; the model decides whether anything goes out.
    m_viewModel->sendMessage(m_transcriptProvider ? m_transcriptProvider() : QString());
}

void MeetingPanelAskAIView::copyAnswer(const QUuid &entryId)
{
    if (!m_viewModel) {
        return;
    }
    const QList<QAEntry> &entries = m_viewModel->entries();
    // Looked up in the model rather than in the block, so the clipboard gets the answer's markdown
    // source. An id that is no longer in the list leaves the clipboard and the mark as they were.
    const auto entry = std::find_if(
        entries.cbegin(), entries.cend(), [&entryId](const QAEntry &item) { return item.id == entryId; });
    if (entry == entries.cend()) {
        return;
    }
    QGuiApplication::clipboard()->setText(entry->answer);
    // Set before syncEntries, which compares it with every entry: the same pass marks this block
    // and turns an earlier marked one back.
    m_copiedAssistantEntryId = entryId;
    syncEntries();
    // A later copy takes the mark over; this one's end then leaves it alone.
    const QPointer<MeetingPanelAskAIView> view(this);
    // The task gets its own share of the clock and a guarded pointer instead of this, since the
    // view may be gone when the sleep ends.
    const auto clock = m_clock;
    m_copiedMarkTask.emplace([view, clock, entryId](CancellationToken token) -> QCoro::Task<void> {
        co_await clock->sleep(copiedMarkDuration, token);
        // With A copied at 0 s and B at 2 s, a wait for A that ends at 3 s finds B in the mark and
        // changes nothing; B's own wait clears it at 5 s.
        if (view && view->m_copiedAssistantEntryId == entryId) {
            view->m_copiedAssistantEntryId.reset();
            view->syncEntries();
        }
    });
}

void MeetingPanelAskAIView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sent at every show, even when the id has not changed since the last one.
    if (m_viewModel) {
        m_viewModel->updateRecordingId(m_activeRecordingId);
    }
    recordVisibleHeight();
    // Put off to a later turn of the event loop, so that the layout work of showing can run first.
    // The call is dropped if the view is destroyed before then.
    QTimer::singleShot(0, this, [this] {
        scrollToBottom(200);
        m_composer->setFocused(true);
    });
}

void MeetingPanelAskAIView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutOverlays();
}

bool MeetingPanelAskAIView::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport also changes size when layOutOverlays makes room for the button, without a
    // resize of the view. The call back into layOutOverlays then sets the same geometry, which
    // causes no further resize, so this comes to rest.
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize) {
        recordVisibleHeight();
        layOutOverlays();
    } else if (watched == m_inputBar && event->type() == QEvent::Paint) {
        // A filter runs before the bar handles the event itself. The event is passed on
        // afterwards, and the composer and send button, being children, are painted on top of this
        // fill.
        QPainter painter(m_inputBar);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(m_inputBar->rect()), 24, 24);
        painter.fillPath(shape, withOpacity(meetingpanel::colorsOf(*this).primary, 0.13));
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingPanelAskAIView::layOutOverlays()
{
    const QRect area = m_conversation->rect();
    // While the button shows, the conversation ends above it, so it never hides a line of text; the gap
    // above the button is the one beside it.
    const int buttonBand
        = m_scrollButton->isHidden() ? 0 : m_scrollButton->height() + scrollButtonBottomSpace + scrollButtonSideSpace;
    // With the 34-pixel button the band is 34 + 16 + 8 = 58: a conversation 400 high leaves 342 to
    // the list and puts the button at 350, 8 below it. The std::min keeps the list's height from
    // going negative when the conversation is shorter than the band.
    const QRect visible = area.adjusted(0, 0, 0, -std::min(buttonBand, area.height()));
    m_scrollArea->setGeometry(visible);
    m_topFade->setGeometry(0, 0, area.width(), edgeFadeHeight);
    m_bottomFade->setGeometry(0, visible.height() - edgeFadeHeight, area.width(), edgeFadeHeight);
    // The order of the raises sets the stacking: the list lowest, the fades over it, the button on
    // top.
    m_topFade->raise();
    m_bottomFade->raise();
    // The side space counts as part of the button's width, so the button sits 4 pixels left of the
    // middle: in a width of 300 it starts at 129.
    m_scrollButton->move((area.width() - m_scrollButton->width() - scrollButtonSideSpace) / 2,
        area.height() - m_scrollButton->height() - scrollButtonBottomSpace);
    m_scrollButton->raise();
}

// Gives the newest block, or the spacer of an empty list, at least the height of the visible area.
// The newest question can then stand at the top of the view while its answer grows into the free
// space below it.
void MeetingPanelAskAIView::recordVisibleHeight()
{
    const int height = m_scrollArea->viewport()->height();
    // The record only grows, and a height of 0 is not recorded. When the button's band cuts the
    // viewport from 400 to 342 the minimum stays 400, so the content's height does not change with
    // the button's coming and going.
    if ((!m_minContentHeight && height > 0) || (m_minContentHeight && height > *m_minContentHeight)) {
        m_minContentHeight = height;
    }
    const int minimum = std::max(height, m_minContentHeight.value_or(0));
    m_emptySpacer->setFixedHeight(minimum);
    if (!m_blocks.isEmpty()) {
        m_blocks.last()->setMinimumHeight(minimum);
    }
}

void MeetingPanelAskAIView::syncEntries()
{
    if (!m_viewModel) {
        return;
    }
    // Any change of the entries, a streamed piece of text included, ends the following, so a
    // growing answer does not drag the view down.
    m_followsLayoutToBottom = false;
    const QList<QAEntry> &entries = m_viewModel->entries();
    // True while the blocks match the start of the model's list: blocks A, B fit entries A, B, C
    // but not B, C, which rebuilds them all. The size test has to come first, because std::equal
    // reads as many entries as there are blocks.
    const bool sameList = entries.size() >= m_blocks.size()
        && std::equal(m_blocks.cbegin(), m_blocks.cend(), entries.cbegin(),
            [](const EntryBlock *block, const QAEntry &entry) { return block->id() == entry.id; });
    if (!sameList) {
        // This can run inside the click of a block's own copy button, so the blocks must outlive
        // the call. Hiding takes them out of the layout until they are deleted.
        for (EntryBlock *block : std::as_const(m_blocks)) {
            block->deleteLater();
            block->hide();
        }
        m_blocks.clear();
    }
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const QAEntry &entry = entries.at(index);
        // An empty mark equals no id, so without a recent copy no entry counts as copied.
        const bool copied = m_copiedAssistantEntryId == entry.id;
        if (index < m_blocks.size()) {
            m_blocks.at(index)->apply(entry, copied);
            continue;
        }
        auto *block = new EntryBlock(
            entry, [this](const QUuid &id) { copyAnswer(id); }, m_content);
        block->apply(entry, copied);
        // The marker's index is looked up for each block, since every insertion moves it down by
        // one.
        m_contentLayout->insertWidget(m_contentLayout->indexOf(m_bottomMarker), block);
        m_blocks.append(block);
    }
    // The block that was newest until now gives up its screen-high minimum; otherwise an empty gap
    // would stay below its answer.
    for (qsizetype index = 0; index + 1 < m_blocks.size(); ++index) {
        m_blocks.at(index)->setMinimumHeight(0);
    }
    m_emptySpacer->setVisible(entries.isEmpty());
    // Has to follow the insertion of the blocks, as it sets the minimum height on the last of
    // them.
    recordVisibleHeight();
    // Streaming changes an entry's text but not the count, so the view is moved for a new exchange
    // and not for each piece of its answer.
    if (entries.size() != m_shownEntryCount) {
        m_shownEntryCount = entries.size();
        // An answer taller than the visible area leaves the bottom out of reach by itself; only the
        // user's scrolling up keeps the view off a new exchange.
        if (m_userScrolledUp && !m_isNearBottom && entries.size() > 1) {
            setShowScrollButton(true);
        } else {
            scrollToBottom(300);
        }
    }
}

void MeetingPanelAskAIView::syncInput()
{
    if (!m_viewModel) {
        return;
    }
    if (m_composer->text() != m_viewModel->inputText()) {
        m_composer->setText(m_viewModel->inputText());
    }
    m_sendButton->setEnabled(m_viewModel->canSendMessage());
}

// No model, no message and an empty message all hide the label, so it takes up no room in the
// layout.
void MeetingPanelAskAIView::syncError()
{
    const std::optional<QString> message = m_viewModel ? m_viewModel->errorMessage() : std::nullopt;
    const bool shows = message && !message->isEmpty();
    m_errorLabel->setText(shows ? *message : QString());
    m_errorLabel->setVisible(shows);
}

void MeetingPanelAskAIView::updateNearBottom()
{
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // On its way there: the blocks coming in below would otherwise read as the user having left.
        m_isNearBottom = true;
    } else {
        const int visibleHeight = m_scrollArea->viewport()->height();
        // The bottom marker's lower edge in the visible area's coordinates.
        const int markerBottom = m_bottomMarker->geometry().bottom() + 1 - m_scrollArea->verticalScrollBar()->value();
        // With 400 visible and the bar at 550, a marker ending at 1000 lies at 450, and 400 > 370
        // counts as near. With the bar at 500 it lies at 500, and 400 > 420 fails. The end may
        // thus be up to 79 pixels below the visible area.
        m_isNearBottom = visibleHeight > markerBottom - nearBottomDistance;
    }
    // actionTriggered comes before the value changes, so a short move up sets the flag and is
    // cleared again right here; only leaving the 80-pixel zone makes it last.
    if (m_isNearBottom) {
        m_userScrolledUp = false;
    }
    const bool hasEntries = m_viewModel != nullptr && !m_viewModel->entries().isEmpty();
    setShowScrollButton(!m_isNearBottom && hasEntries);
}

// A marker ending at 1000 in a view 400 high gives 600. A conversation shorter than the view gives
// a negative number, which the clamp raises to the bar's minimum.
int MeetingPanelAskAIView::bottomOffset() const
{
    const QScrollBar *bar = m_scrollArea->verticalScrollBar();
    // The marker's lower edge at the lower edge of the visible area.
    return std::clamp(
        m_bottomMarker->geometry().bottom() + 1 - m_scrollArea->viewport()->height(), bar->minimum(), bar->maximum());
}

void MeetingPanelAskAIView::scrollToBottom(int durationMs)
{
    m_followsLayoutToBottom = false;
    m_scrollAnimation->stop();
    // Read after the stop, so a scroll that replaces a running one goes on from where that one had
    // got to.
    m_scrollStart = m_scrollArea->verticalScrollBar()->value();
    m_scrollAnimation->setDuration(durationMs);
    m_scrollAnimation->start();
    // The animation is running by now, so this marks the view as near the bottom, forgets the
    // user's scrolling up and sends the button away at once, not on arrival.
    updateNearBottom();
}

void MeetingPanelAskAIView::setShowScrollButton(bool show)
{
    // updateNearBottom calls this at every scroll step; without the check each step would start
    // the transition over.
    if (m_showScrollButton == show) {
        return;
    }
    // Set before layOutOverlays, because a shorter list changes the scroll range, and that signal
    // leads back into this method, where the check above needs the new state.
    m_showScrollButton = show;
    // Leaving, it lets the pointer through to the conversation beneath at once.
    m_scrollButton->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    if (show) {
        // Shown before the layout, since layOutOverlays reserves the band only for a button that
        // is not hidden.
        m_scrollButton->show();
        layOutOverlays();
    }
    m_scrollButtonAnimation->stop();
    // Starts from the presence reached so far: a button turned back at 0.4 goes on from 0.4
    // instead of jumping to full or to nothing.
    m_scrollButtonAnimation->setStartValue(m_scrollButton->presence());
    m_scrollButtonAnimation->setEndValue(show ? 1.0 : 0.0);
    m_scrollButtonAnimation->start();
}

} // namespace kestrelune
