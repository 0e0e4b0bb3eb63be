/*
 * Draws a floating panel at the top right of its widget and swaps one of three bodies into a
 * single card: a call prompt, the full recording view or a small pill. View model signals and
 * clicks end up in refresh(), which works out the mode and the body, starts a transition if one
 * body replaces another, and has placeCard() set the geometry. During a transition the animation
 * calls placeCard() for each step, and settleCard() clears up at its end. Hover flags gathered by
 * eventFilter() decide about the drag hints and the collapse button. shapeChanged() announces that
 * shapeRegion() may have a new answer.
 */
#include "ui/meetings/UnifiedMeetingPanelContentView.h"

#include "foundation/Cancellation.h"
#include "meetings/CallSensorViewModel.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/BulletNotesInputView.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/PaneMotion.h"
#include "ui/SymbolImage.h"
#include "ui/meetings/CompactWaveformView.h"
#include "ui/meetings/MeetingPanelAskAIView.h"
#include "ui/meetings/MeetingPanelControls.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace meetingpanel {
namespace {

constexpr int standardInset = 16;
// Shared by the fill painted in eventFilter() and the keyboard ring set up in buildExpandedCard(),
// so the two corners stay parallel.
constexpr qreal notesBoxRadius = 16;

// Hands the move over to the window system, so no mouse moves have to be followed here. The native
// handle is null until the window has been created, and then the press does nothing.
void dragWindow(QWidget &widget)
{
    if (QWindow *window = widget.window()->windowHandle()) {
        window->startSystemMove();
    }
}

// Works out the colour for both appearances at once, because the notes editor is given its options
// a single time, when it is built, whatever the appearance is then.
ColorResource primaryColor(double opacity)
{
    return ColorResource(u"primary"_s, withOpacity(SemanticColors::forAppearance(Appearance::light).primary, opacity),
        withOpacity(SemanticColors::forAppearance(Appearance::dark).primary, opacity));
}

// Plain text keeps QLabel from reading markup into a name that happens to contain it, such as that
// of a call application. Without text interaction the label ignores a press, which then travels up
// to the card and drags the window.
QLabel *makeLabel(const QString &text, double pointSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(systemFont(pointSize, weight));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Changes a copy of the label's own palette, so its other roles stay as they are. The resulting
// palette event goes to the label and not up to the content view, so the view can call this while
// it handles its own palette change.
void setTextColor(QLabel &label, const QColor &color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

// The pill of the compact card: the application's icon on a grey circle above the level meter.
class CompactPill : public askai::PlainButton {
public:
    explicit CompactPill(QWidget *parent)
        : PlainButton(parent)
    {
        setAccessibleName(tr("Expand"));
        // The height is a 2 margin, the 30 icon circle, the level meter, 8 of room and a 2 margin
        // at the bottom. buildCompactCard() places the meter by the same numbers, so change both
        // together.
        setFixedSize(34, 32 + CompactWaveformView::frameSize.height() + 8 + 2);
    }

protected:
    // Hovering swaps the two fills: at rest the circle has opacity 0.5 and the pill 0, under the
    // pointer the other way round. The large radii at the top and small ones at the bottom mirror
    // those of the drag handle, so the two read as one capsule cut in half.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = colorsOf(*this);
        const bool hovered = underMouse();
        const QRectF label = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.fillPath(unevenRoundedRect(label, 18, 18, 6, 6), withOpacity(colors.primary, hovered ? 0.5 : 0));
        const QRectF iconCircle(label.x(), label.y(), 30, 30);
        QPainterPath circle;
        circle.addEllipse(iconCircle);
        painter.fillPath(circle, withOpacity(colors.primary, hovered ? 0 : 0.5));
        const QPixmap icon = renderSymbol(u"menuBarIcon"_s, QSize(14, 14), std::nullopt, devicePixelRatioF());
        // The icon is 14 wide, so stepping back 7 from the circle's centre centres it.
        painter.drawPixmap(QPointF(iconCircle.center().x() - 7, iconCircle.center().y() - 7), icon);
        if (showsFocusRing()) {
            askai::drawFocusRing(painter, unevenRoundedRect(label, 18, 18, 6, 6), colors);
        }
    }
};

// The handle under the compact pill that moves the window.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget *parent)
        : QWidget(parent)
    {
        // Qt sends hover events only to widgets with this attribute, and event() below relies on
        // them to repaint the fill.
        setAttribute(Qt::WA_Hover);
        // With a dot grid 9 high this gives 9 + 16 + 8 + 2 = 35.
        setFixedSize(34, int(dotGridSize.height()) + 8 * 2 + 4 * 2 + 2);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = colorsOf(*this);
        // There is no margin at the top, as the pill above already leaves 2 at its bottom. In the
        // 34 by 35 handle the area is 30 by 33 with its centre at (17, 16.5), so the 15 by 9 dots
        // start at (9.5, 12).
        const QRectF area = QRectF(rect()).adjusted(2, 0, -2, -2);
        painter.fillPath(unevenRoundedRect(area, 6, 6, 18, 18), withOpacity(colors.primary, underMouse() ? 0.5 : 0));
        paintDotGrid(painter,
            QPointF(area.center().x() - dotGridSize.width() / 2, area.center().y() - dotGridSize.height() / 2),
            colors.primary);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            dragWindow(*this);
        }
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
            update();
        }
        return QWidget::event(event);
    }
};

} // namespace

// The card's surface: the panel's backdrop in a rounded rectangle whose background drags the window.
// Its bodies are placed by the content view, at their own size against its top-right corner.
class Card : public QWidget {
public:
    explicit Card(QWidget *parent)
        : QWidget(parent)
    {
    }

    // This field and the list below have no setters, so whoever writes them must also have the
    // card repainted, as placeCard() and eventFilter() do.
    bool showsDragHint = false;
    // Bodies on their way out, as pictures at the opacity they have reached.
    QList<std::pair<QPixmap, qreal>> leavingBodies;

    // The outline used for clipping the pictures and for the panel's region. The radius is held to
    // half the shorter side, so a card 34 wide never gets more than 17 and its ends stay round.
    [[nodiscard]] QPainterPath shape() const
    {
        QPainterPath path;
        const double radius
            = std::min<double>(UnifiedMeetingPanelContentView::cardCornerRadius, std::min(width(), height()) / 2.0);
        path.addRoundedRect(QRectF(rect()), radius, radius);
        return path;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SemanticColors colors = colorsOf(*this);
        paintSurface(painter, QRectF(rect()), UnifiedMeetingPanelContentView::cardCornerRadius, colors);
        painter.save();
        // A picture may be larger than the card has become, so it is cut to the rounded outline.
        // The restore afterwards lifts the clip and the opacity again before the drag hint is
        // drawn.
        painter.setClipPath(shape());
        for (const auto &[picture, opacity] : std::as_const(leavingBodies)) {
            painter.setOpacity(opacity);
            // Aligned to the right edge, like the live body. The device independent size matters
            // on scaled screens: a picture of 600 pixels at ratio 2 takes up 300 here. The live
            // body is a child widget and so is painted over these pictures.
            painter.drawPixmap(QPointF(width() - picture.deviceIndependentSize().width(), 0), picture);
        }
        painter.restore();
        if (showsDragHint) {
            painter.setOpacity(0.25);
            paintDotGrid(painter, QPointF((width() - dotGridSize.width()) / 2, 8), colors.primary);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            dragWindow(*this);
        }
    }
};

} // namespace meetingpanel

using namespace meetingpanel;

// A recording wins over a detected call: paused with a detection gives the recording mode, and the
// prompt can appear only when idle. While a recording is stopping the panel is hidden, even if a
// call is detected at that moment.
UnifiedPanelMode meetingPanelMode(RecordingViewState recordingState, bool showCallDetection)
{
    switch (recordingState) {
    case RecordingViewState::stopping:
        return UnifiedPanelMode::hidden;
    case RecordingViewState::recording:
    case RecordingViewState::paused:
        return UnifiedPanelMode::recording;
    case RecordingViewState::idle:
        break;
    }
    return showCallDetection ? UnifiedPanelMode::meetingDetected : UnifiedPanelMode::hidden;
}

UnifiedMeetingPanelContentView::UnifiedMeetingPanelContentView(CallSensorViewModel &callSensorViewModel,
    std::optional<User> currentUser, RecordingViewModel &recordingViewModel, MeetingPanelAskAIViewModel &askAIViewModel,
    std::shared_ptr<MonotonicClock> clock, QWidget *parent)
    : QWidget(parent)
    , m_callSensorViewModel(&callSensorViewModel)
    , m_currentUser(std::move(currentUser))
    , m_recordingViewModel(&recordingViewModel)
    , m_askAIViewModel(&askAIViewModel)
    , m_clock(std::move(clock))
    , m_cardAnimation(new QVariantAnimation(this))
    , m_card(new Card(this))
    , m_closeButton(new RoundIconButton(
          u"xmark"_s, 24, 12, [](const SemanticColors &colors, bool) { return withOpacity(colors.primary, 0.95); },
          [](const SemanticColors &, bool) { return QColor(Qt::transparent); }, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The three bodies must exist before anything calls refresh(), which reaches into the controls
    // of all of them without checking. That is why the first refresh() is the constructor's last
    // step.
    buildMeetingDetectedCard();
    buildExpandedCard();
    buildCompactCard();
    m_card->installEventFilter(this);

    // The animation runs from 0 to 1 and carries progress, not a size. placeCard() turns progress
    // into geometry and measures the target anew each time, so content that changes during a
    // transition is still met exactly.
    m_cardAnimation->setStartValue(0.0);
    m_cardAnimation->setEndValue(1.0);
    connect(m_cardAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Setting up the next change reports values too; only a running change moves the card.
        if (m_cardAnimation->state() != QAbstractAnimation::Stopped) {
            m_cardProgress = value.toDouble();
            placeCard();
        }
    });
    connect(m_cardAnimation, &QVariantAnimation::finished, this, [this] {
        settleCard();
        placeCard();
    });

    // The button is a child of this view and not of the card, so it can lie across the card's edge
    // without being cut off. For the same reason its hovering is tracked apart from that of the
    // expanded body.
    m_closeButton->setSurfaceStyle(true);
    m_closeButton->setAccessibleName(tr("Collapse"));
    m_closeButton->setAttribute(Qt::WA_Hover);
    m_closeButton->installEventFilter(this);
    m_closeButton->hide();
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { setShowCompact(true); });

    connect(&callSensorViewModel, &CallSensorViewModel::showCallDetectionChanged, this,
        &UnifiedMeetingPanelContentView::refresh);
    connect(&callSensorViewModel, &CallSensorViewModel::callAppChanged, this, &UnifiedMeetingPanelContentView::refresh);
    connect(&recordingViewModel, &RecordingViewModel::recordingStateChanged, this,
        &UnifiedMeetingPanelContentView::syncRecordingState);
    connect(&recordingViewModel, &RecordingViewModel::notesChanged, this, [this] {
        // The user's typing reaches the view model through textEdited and may come back here as a
        // change. Comparing first leaves the editor alone in that case, so its text is not
        // replaced under the cursor.
        if (m_recordingViewModel != nullptr && m_notesEditor->text() != m_recordingViewModel->notes()) {
            m_notesEditor->setText(m_recordingViewModel->notes());
        }
    });
    connect(&recordingViewModel, &RecordingViewModel::isMicrophoneLostChanged, this, [this] {
        const bool lost = m_recordingViewModel && m_recordingViewModel->isMicrophoneLost();
        m_microphoneLostRow->setVisible(lost);
        // The pill has no room for the words: the card opens to say them.
        if (lost) {
            // Set directly and not through setShowCompact(), which returns early when the card is
            // already open. The refresh() below has to run either way, because the row alters the
            // height of the card.
            m_showCompact = false;
        }
        refresh();
    });
    connect(&recordingViewModel, &RecordingViewModel::activeRecordingIdChanged, this, [this] {
        if (m_recordingViewModel) {
            m_askAIView->setActiveRecordingId(m_recordingViewModel->activeRecordingId());
        }
    });
    refresh();
}

UnifiedMeetingPanelContentView::~UnifiedMeetingPanelContentView() = default;

// Builds the prompt: logo and texts above two buttons that share the width equally. The labels get
// no colours here; event() sets them when the panel is shown or the palette changes.
void UnifiedMeetingPanelContentView::buildMeetingDetectedCard()
{
    m_meetingDetectedBody = new QWidget(m_card);
    auto *layout = new QVBoxLayout(m_meetingDetectedBody);
    layout->setContentsMargins(standardInset, 12, standardInset, 12);
    layout->setSpacing(16);

    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(12);
    firstRow->addWidget(new SymbolImage(u"ic_app_logo"_s, 36, SymbolImage::Tint::original, m_meetingDetectedBody));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = makeLabel(tr("Meeting Detected"), 13, QFont::Medium, m_meetingDetectedBody);
    title->setObjectName(u"meetingDetectedTitle"_s);
    texts->addWidget(title);
    auto *callApp = makeLabel(QString(), 13, QFont::Normal, m_meetingDetectedBody);
    callApp->setObjectName(u"callApp"_s);
    // refresh() and event() cast this pointer back to QLabel without a check, so it must go on
    // pointing to one.
    m_callAppLabel = callApp;
    texts->addWidget(callApp);
    firstRow->addLayout(texts, 1);
    layout->addLayout(firstRow);

    auto *secondRow = new QHBoxLayout;
    secondRow->setSpacing(8);
    m_cancelButton = new CapsuleLabelButton(
        u"xmark"_s, tr("Cancel"), [](const SemanticColors &colors) { return withOpacity(colors.primary, 0.85); },
        [](const SemanticColors &colors) { return withOpacity(colors.primary, 0.15); }, m_meetingDetectedBody);
    m_recordButton = new CapsuleLabelButton(
        u"record.circle.fill"_s, tr("Record"), [](const SemanticColors &) { return QColor(Qt::white); },
        [](const SemanticColors &colors) { return colors.blue; }, m_meetingDetectedBody);
    secondRow->addWidget(m_cancelButton, 1);
    secondRow->addWidget(m_recordButton, 1);
    layout->addLayout(secondRow);
    m_meetingDetectedBody->setMinimumHeight(116);

    // The click only tells the view model. The card goes away when the view model's signal brings
    // refresh() round, not from here.
    connect(m_cancelButton, &QAbstractButton::clicked, this, [this] {
        if (m_callSensorViewModel) {
            m_callSensorViewModel->dismissCallDetection();
        }
    });
    connect(m_recordButton, &QAbstractButton::clicked, this, &UnifiedMeetingPanelContentView::startRecordingForCall);
}

// Builds the recording view: a top bar with tabs and controls, the microphone notice, then both
// tab panes in one column. A hidden widget takes no room in a layout, so the card's height follows
// the pane syncTabs() shows. The recording view model is used unchecked here, as the constructor
// has just received it by reference.
void UnifiedMeetingPanelContentView::buildExpandedCard()
{
    m_expandedBody = new QWidget(m_card);
    // Together with the filter this feeds the hover flag behind the drag hint and the collapse
    // button.
    m_expandedBody->setAttribute(Qt::WA_Hover);
    m_expandedBody->installEventFilter(this);
    auto *layout = new QVBoxLayout(m_expandedBody);
    layout->setContentsMargins(standardInset, standardInset, standardInset, standardInset);
    layout->setSpacing(14);

    auto *topBar = new QHBoxLayout;
    topBar->setSpacing(12);
    auto *tabSwitch = new QWidget(m_expandedBody);
    // No member keeps this widget, so eventFilter() knows it by this name when it paints the
    // capsule behind the tabs. A new name has to be changed there as well.
    tabSwitch->setObjectName(u"tabSwitch"_s);
    tabSwitch->installEventFilter(this);
    auto *tabLayout = new QHBoxLayout(tabSwitch);
    tabLayout->setContentsMargins(4, 4, 4, 4);
    tabLayout->setSpacing(0);
    m_notesTab = new TabButton(tr("Notes"), tabSwitch);
    m_askAITab = new TabButton(tr("Ask AI"), tabSwitch);
    tabLayout->addWidget(m_notesTab);
    tabLayout->addWidget(m_askAITab);
    topBar->addWidget(tabSwitch);
    topBar->addStretch(1);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(12);
    m_expandedWaveform = new CompactWaveformView(m_recordingViewModel->waveformAmplitudeSubject(),
        m_recordingViewModel->recordingState(), 10, 1.5, m_expandedBody);
    controls->addWidget(m_expandedWaveform, 0, Qt::AlignVCenter);
    m_pauseResumeButton = new RoundIconButton(
        u"pause.fill"_s, 36, 13, [](const SemanticColors &colors, bool) { return colors.primary; },
        [](const SemanticColors &colors, bool) { return withOpacity(colors.primary, 0.1); }, m_expandedBody);
    m_pauseResumeButton->setDisabledOpacity(0.5);
    m_stopButton = new RoundIconButton(
        u"stop.fill"_s, 36, 13, [](const SemanticColors &colors, bool) { return withOpacity(colors.red, 0.9); },
        [](const SemanticColors &colors, bool) { return withOpacity(colors.primary, 0.1); }, m_expandedBody);
    m_stopButton->setDisabledOpacity(0.5);
    m_stopButton->setAccessibleName(tr("Stop recording"));
    controls->addWidget(m_pauseResumeButton);
    controls->addWidget(m_stopButton);
    topBar->addLayout(controls);
    layout->addLayout(topBar);

    // Said for as long as the recording goes on without the microphone: the rest lacks the user's voice.
    m_microphoneLostRow = new QWidget(m_expandedBody);
    m_microphoneLostRow->setObjectName(u"microphoneLostRow"_s);
    auto *lostLayout = new QHBoxLayout(m_microphoneLostRow);
    lostLayout->setContentsMargins(4, 0, 4, 0);
    lostLayout->setSpacing(8);
    lostLayout->addWidget(
        new SymbolImage(u"exclamationmark.triangle"_s, 14, SymbolImage::Tint::secondaryLabel, m_microphoneLostRow), 0,
        Qt::AlignTop);
    auto *lostText = makeLabel(RecordingViewModel::microphoneLostMessage(), 12, QFont::Medium, m_microphoneLostRow);
    lostText->setObjectName(u"microphoneLostText"_s);
    lostText->setWordWrap(true);
    lostLayout->addWidget(lostText, 1);
    layout->addWidget(m_microphoneLostRow);
    // The signal reports changes alone, so a microphone already lost when the panel is built has
    // to be picked up here.
    m_microphoneLostRow->setVisible(m_recordingViewModel->isMicrophoneLost());

    m_notesPane = new QWidget(m_expandedBody);
    m_notesPane->setObjectName(u"notesPane"_s);
    m_notesPane->installEventFilter(this);
    auto *notesLayout = new QHBoxLayout(m_notesPane);
    // With 11 above and below, an editor between 20 and 200 high makes a box between 42 and 222.
    notesLayout->setContentsMargins(14, 11, 0, 11);
    notesLayout->setSpacing(8);
    BulletNotesInputView::Options options;
    options.placeholder = tr("Write down notes here");
    options.isEditable = true;
    options.foregroundColor = primaryColor(1.0);
    options.bullet = u"-"_s;
    options.fontSize = 12;
    options.placeholderColor = primaryColor(0.5);
    options.minHeight = 20;
    options.maxHeight = 200;
    options.autoFocus = true;
    options.verticalInset = 0;
    options.lineSpacing = 0;
    m_notesEditor = new BulletNotesInputView(m_recordingViewModel->notes(), options, m_notesPane);
    m_notesEditor->setAccessibleName(tr("Notes"));
    notesLayout->addWidget(m_notesEditor, 1);
    layout->addWidget(m_notesPane);

    // The Ask AI view keeps the callback, so it holds a guarded pointer: once the recording view
    // model is destroyed, the transcript is simply an empty string.
    const QPointer<RecordingViewModel> recordings = m_recordingViewModel;
    m_askAIView = new MeetingPanelAskAIView(
        *m_askAIViewModel, m_recordingViewModel->activeRecordingId(),
        [recordings] { return recordings ? recordings->buildTranscriptText() : QString(); }, m_clock, m_expandedBody);
    m_askAIView->setFixedHeight(askAITabHeight);
    layout->addWidget(m_askAIView);
    m_expandedBody->setMinimumHeight(116);
    // The notes' text runs to the right edge of their box: the keyboard's ring goes round the box.
    ringOutside(*m_notesEditor->textView(), *m_expandedBody, 3, notesBoxRadius + 3, m_notesPane);

    connect(m_notesEditor, &BulletNotesInputView::textEdited, this, [this](const QString &text) {
        if (m_recordingViewModel) {
            m_recordingViewModel->setNotes(text);
        }
    });
    connect(m_notesTab, &QAbstractButton::clicked, this, [this] { setSelectedTab(RecordingTabs::notes); });
    connect(m_askAITab, &QAbstractButton::clicked, this, [this] { setSelectedTab(RecordingTabs::askAI); });
    connect(m_pauseResumeButton, &QAbstractButton::clicked, this, [this] {
        if (!m_recordingViewModel) {
            return;
        }
        // The state is read at the moment of the click, not taken from the symbol shown. In any
        // state other than paused or recording the click has no effect.
        if (m_recordingViewModel->recordingState() == RecordingViewState::paused) {
            m_recordingViewModel->resumeRecording();
        } else if (m_recordingViewModel->recordingState() == RecordingViewState::recording) {
            m_recordingViewModel->pauseRecording();
        }
    });
    connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        // The lambda captures nothing and takes the pointer as a parameter on purpose. A coroutine
        // copies its parameters into its own frame, whereas captures live in the lambda object,
        // which is gone once this statement ends, although the coroutine may still be waiting.
        startDetached([](QPointer<RecordingViewModel> recordings) -> QCoro::Task<void> {
            if (recordings) {
                co_await recordings->stopRecording(false);
            }
        }(m_recordingViewModel));
    });
}

// Stacks the pill and the drag handle without margins. The handle starts hidden and takes room
// only while shown, so hovering makes the body, and with it the card, taller by the handle's
// height.
void UnifiedMeetingPanelContentView::buildCompactCard()
{
    m_compactBody = new QWidget(m_card);
    m_compactBody->setAttribute(Qt::WA_Hover);
    m_compactBody->installEventFilter(this);
    auto *layout = new QVBoxLayout(m_compactBody);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *pill = new CompactPill(m_compactBody);
    m_compactPill = pill;
    m_compactWaveform = new CompactWaveformView(
        m_recordingViewModel->waveformAmplitudeSubject(), m_recordingViewModel->recordingState(), 6, 2, pill);
    m_compactWaveform->setFixedWidth(32);
    // The meter starts 1 below the icon circle, which ends at 2 + 30. At 32 wide in a pill of 34
    // it leaves 1 on either side.
    m_compactWaveform->move(1, 2 + 30 + 1);
    layout->addWidget(pill);
    m_dragHandle = new DragHandle(m_compactBody);
    m_dragHandle->hide();
    layout->addWidget(m_dragHandle);
    connect(pill, &QAbstractButton::clicked, this, [this] { setShowCompact(false); });
}

// Once either view model has been destroyed the answer is hidden, so a late signal or event finds
// nothing to show.
UnifiedPanelMode UnifiedMeetingPanelContentView::mode() const
{
    if (!m_recordingViewModel || !m_callSensorViewModel) {
        return UnifiedPanelMode::hidden;
    }
    return meetingPanelMode(m_recordingViewModel->recordingState(), m_callSensorViewModel->showCallDetection());
}

// The collapse button, the pill and the loss of focus all come through here. Returning when
// nothing changes spares a refresh for each further loss of focus while the pill is already
// showing.
void UnifiedMeetingPanelContentView::setShowCompact(bool compact)
{
    if (m_showCompact == compact) {
        return;
    }
    m_showCompact = compact;
    refresh();
}

void UnifiedMeetingPanelContentView::setSelectedTab(RecordingTabs tab)
{
    if (m_selectedTab == tab) {
        return;
    }
    m_selectedTab = tab;
    // The pane's visibility has to change before the card is laid out, since the height is
    // measured from what is visible. The body stays the same, so this starts no transition; at
    // rest the card takes its new height at once.
    syncTabs();
    layOutCard();
}

// The area the panel covers, in this view's coordinates: the card's outline at its present,
// possibly animated, size and the round collapse button while visible. It is empty when the mode
// is hidden, so callers should ask again after each shapeChanged().
QRegion UnifiedMeetingPanelContentView::shapeRegion() const
{
    if (mode() == UnifiedPanelMode::hidden) {
        return {};
    }
    const QPolygon outline = m_card->shape().toFillPolygon().toPolygon().translated(m_card->pos());
    QRegion region(outline);
    if (m_closeButton->isVisible()) {
        region += QRegion(m_closeButton->geometry(), QRegion::Ellipse);
    }
    return region;
}

// This accessor and those below hand out plain QWidget pointers, as Card and the pill's class are
// defined in this source file alone. The widgets stay owned by their Qt parents.
QWidget *UnifiedMeetingPanelContentView::card() const
{
    return m_card;
}

QWidget *UnifiedMeetingPanelContentView::recordButton() const
{
    return m_recordButton;
}

QWidget *UnifiedMeetingPanelContentView::cancelButton() const
{
    return m_cancelButton;
}

QWidget *UnifiedMeetingPanelContentView::pauseResumeButton() const
{
    return m_pauseResumeButton;
}

QWidget *UnifiedMeetingPanelContentView::stopButton() const
{
    return m_stopButton;
}

QWidget *UnifiedMeetingPanelContentView::closeButton() const
{
    return m_closeButton;
}

QWidget *UnifiedMeetingPanelContentView::compactPill() const
{
    return m_compactPill;
}

QWidget *UnifiedMeetingPanelContentView::notesTabButton() const
{
    return m_notesTab;
}

QWidget *UnifiedMeetingPanelContentView::askAITabButton() const
{
    return m_askAITab;
}

void UnifiedMeetingPanelContentView::startRecordingForCall()
{
    if (!m_recordingViewModel || !m_callSensorViewModel) {
        return;
    }
    const QString callApp = m_callSensorViewModel->callApp();
    // The call's name and the user are handed over by value, so the recording keeps those of the
    // click even if the detected call changes meanwhile. The view model is checked again inside
    // the coroutine. The panel itself changes later, when the recording state does.
    startDetached(
        [](QPointer<RecordingViewModel> recordings, std::optional<User> user, QString app) -> QCoro::Task<void> {
            if (recordings) {
                co_await recordings->startRecording(std::move(user), std::move(app));
            }
        }(m_recordingViewModel, m_currentUser, callApp));
}

void UnifiedMeetingPanelContentView::syncRecordingState()
{
    if (!m_recordingViewModel) {
        return;
    }
    if (m_recordingViewModel->recordingState() == RecordingViewState::idle) {
        // The next recording then opens on the notes again. The field is set directly because
        // refresh() updates the tabs and lays out the card anyway.
        m_selectedTab = RecordingTabs::notes;
    }
    refresh();
}

// Keeps the buttons and panes in step with the selected tab, so exactly one pane is visible. It
// does not lay out the card; callers do that afterwards.
void UnifiedMeetingPanelContentView::syncTabs()
{
    m_notesTab->setSelected(m_selectedTab == RecordingTabs::notes);
    m_askAITab->setSelected(m_selectedTab == RecordingTabs::askAI);
    m_notesPane->setVisible(m_selectedTab == RecordingTabs::notes);
    m_askAIView->setVisible(m_selectedTab == RecordingTabs::askAI);
}

// Brings all controls in line with the view models and can be called at any time, also when
// nothing has changed. The order matters: measure and picture the old body, record the new one,
// switch visibility, lay out, and only then start the animation.
void UnifiedMeetingPanelContentView::refresh()
{
    const UnifiedPanelMode current = mode();
    const RecordingViewState state
        = m_recordingViewModel ? m_recordingViewModel->recordingState() : RecordingViewState::idle;
    const bool active = state == RecordingViewState::recording || state == RecordingViewState::paused;

    if (m_callSensorViewModel) {
        auto *callApp = static_cast<QLabel *>(m_callAppLabel);
        callApp->setText(m_callSensorViewModel->callApp());
    }
    m_pauseResumeButton->setSymbol(state == RecordingViewState::paused ? u"play.fill"_s : u"pause.fill"_s);
    m_pauseResumeButton->setAccessibleName(
        state == RecordingViewState::paused ? tr("Resume recording") : tr("Pause recording"));
    m_pauseResumeButton->setEnabled(active);
    m_stopButton->setEnabled(active);
    m_expandedWaveform->setRecordingState(state);
    m_compactWaveform->setRecordingState(state);
    syncTabs();

    CardBody body = CardBody::none;
    if (current == UnifiedPanelMode::meetingDetected) {
        body = CardBody::meetingDetected;
    } else if (current == UnifiedPanelMode::recording) {
        body = m_showCompact ? CardBody::compact : CardBody::expanded;
    }
    // A transition needs a body on both sides. From none to expanded the card simply appears at
    // full size, while from the prompt to expanded, or from expanded to compact, it moves.
    const bool moves = body != m_shownBody && body != CardBody::none && m_shownBody != CardBody::none;
    const bool modeChanged = current != m_shownMode;
    if (moves) {
        // Must run while the old body is still visible and in place, because it takes that body's
        // picture and the card's current size.
        beginCardTransition(m_shownBody, body);
    }
    m_shownBody = body;
    m_shownMode = current;
    // Without a move a card at rest is settled straight away. If an animation is running towards
    // the same body, neither branch applies and it carries on undisturbed, for example when a
    // pause arrives while the card is still opening.
    if (!moves && m_cardAnimation->state() == QAbstractAnimation::Stopped) {
        settleCard();
    } else if (body == CardBody::none) {
        // The window fades out around a card that no longer moves.
        m_cardAnimation->stop();
        settleCard();
    }
    m_card->setVisible(current != UnifiedPanelMode::hidden);
    // Visibility comes before layOutCard(): QWidgetItem reports no size for a hidden widget, so
    // bodySize() would measure nothing and fall back to its minimum height.
    m_meetingDetectedBody->setVisible(body == CardBody::meetingDetected);
    m_expandedBody->setVisible(body == CardBody::expanded);
    m_compactBody->setVisible(body == CardBody::compact);
    m_dragHandle->setVisible(m_compactHovered);
    static_cast<Card *>(m_card)->showsDragHint
        = m_recordingHovered && current == UnifiedPanelMode::recording && !m_showCompact;
    updateCloseButton();
    layOutCard();
    if (moves) {
        // A change of mode, such as from the prompt to the recording, eases out over a fixed time.
        // Expanding and collapsing stay within one mode and use the spring, whose duration and
        // curve must come from the same constant to end together.
        if (modeChanged) {
            m_cardAnimation->setDuration(modeTransitionMs);
            m_cardAnimation->setEasingCurve(easeOutCurve());
        } else {
            m_cardAnimation->setDuration(int(settlingDuration(compactSpring).count()));
            m_cardAnimation->setEasingCurve(springCurve<compactSpring>());
        }
        m_cardAnimation->start();
    }
}

// Null for none; callers that may hold it have to test the result.
QWidget *UnifiedMeetingPanelContentView::bodyWidget(CardBody body) const
{
    switch (body) {
    case CardBody::meetingDetected:
        return m_meetingDetectedBody;
    case CardBody::expanded:
        return m_expandedBody;
    case CardBody::compact:
        return m_compactBody;
    case CardBody::none:
        break;
    }
    return nullptr;
}

// The index is one less than the enum value, so none must not be passed. refresh() rules it out
// through its move condition and placeCard() by leaving early when there is no body.
UnifiedMeetingPanelContentView::BodyPresence &UnifiedMeetingPanelContentView::presenceOf(CardBody body)
{
    return m_presences.at(std::size_t(body) - 1);
}

// The pill keeps its natural size. The other bodies take the view's width less the inset, and a
// height measured for that width, as wrapped text grows taller when narrower. That height is then
// bounded: a body needing 90 gets 116, and one taller than the panel gets the panel's height.
QSize UnifiedMeetingPanelContentView::bodySize(CardBody body) const
{
    if (body == CardBody::compact) {
        return m_compactBody->sizeHint();
    }
    const int width = this->width() - cardLeadingInset;
    const QWidgetItem item(bodyWidget(body));
    const int height = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
    return { width, std::min(std::max(height, 116), panelHeight) };
}

// The body coming in takes its place, and the input, at once and fades in; the one leaving is hidden
// at once and leaves a picture of itself that fades out. Each starts from the opacity it has reached,
// and the card from the size it stands at, so a change in the middle of another turns it round.
void UnifiedMeetingPanelContentView::beginCardTransition(CardBody leaving, CardBody coming)
{
    // Stopping before the end emits no finished(), so settleCard() does not run and the opacities
    // reached so far survive as the starting points below.
    m_cardAnimation->stop();
    m_cardStartSize = m_card->size();
    m_cardProgress = 0;
    QWidget *leavingBody = bodyWidget(leaving);
    // A body still fading in carries an opacity effect, which has to go before the picture is
    // taken. Otherwise a body at 0.4 would be pictured at 0.4 and drawn at 0.4 again, thus at
    // 0.16.
    leavingBody->setGraphicsEffect(nullptr);
    presenceOf(leaving).picture = leavingBody->grab();
    // The coming body is shown live, so a picture left over from its own departure would appear a
    // second time behind it.
    presenceOf(coming).picture = QPixmap();
    // All three are taken over, not just the two changing places, because a third body may still
    // be fading from an earlier transition.
    for (BodyPresence &presence : m_presences) {
        presence.from = presence.now;
    }
    auto *fade = new QGraphicsOpacityEffect(bodyWidget(coming));
    fade->setOpacity(presenceOf(coming).from);
    bodyWidget(coming)->setGraphicsEffect(fade);
}

// At rest nothing is drawn through an effect or from a picture: the card shows its body as it is.
void UnifiedMeetingPanelContentView::settleCard()
{
    // At progress 1 the start size drops out of the sum in placeCard(), so later layouts put the
    // card directly at its target.
    m_cardProgress = 1;
    for (const CardBody body : { CardBody::meetingDetected, CardBody::expanded, CardBody::compact }) {
        BodyPresence &presence = presenceOf(body);
        presence.picture = QPixmap();
        presence.from = presence.now = body == m_shownBody ? 1 : 0;
        if (bodyWidget(body)->graphicsEffect()) {
            bodyWidget(body)->setGraphicsEffect(nullptr);
        }
    }
    // placeCard() returns before filling this list when no body is shown, so the pictures have to
    // be dropped here.
    static_cast<Card *>(m_card)->leavingBodies.clear();
}

void UnifiedMeetingPanelContentView::updateCloseButton()
{
    // Either hover flag is enough, as the button lies outside the expanded body and has hover
    // events of its own.
    const bool shows
        = (m_recordingHovered || m_closeHovered) && !m_showCompact && mode() == UnifiedPanelMode::recording;
    m_closeButton->setVisible(shows);
    if (shows) {
        m_closeButton->raise();
    }
}

// For use after a body's content or visibility has changed: dropping the layout's cached sizes
// makes bodySize() measure afresh. The animation and layout requests go straight to placeCard().
void UnifiedMeetingPanelContentView::layOutCard()
{
    if (QWidget *body = bodyWidget(m_shownBody); body && body->layout()) {
        body->layout()->invalidate();
    }
    placeCard();
}

// Answers the card's own layout request, so it leaves the layout as it is: invalidating it would
// post the next request, and the card would be laid out, repainted and reshaped without end.
void UnifiedMeetingPanelContentView::placeCard()
{
    QWidget *body = bodyWidget(m_shownBody);
    if (!body) {
        // Still announced with nothing to place, so that listeners learn the region has become
        // empty.
        Q_EMIT shapeChanged();
        return;
    }
    const QSize target = bodySize(m_shownBody);
    // Goes in a straight line from the start size to the target: from 34 to 300 wide at progress
    // 0.5, this gives 34 + 266 * 0.5 = 167.
    const QSize size(qRound(m_cardStartSize.width() + (target.width() - m_cardStartSize.width()) * m_cardProgress),
        qRound(m_cardStartSize.height() + (target.height() - m_cardStartSize.height()) * m_cardProgress));
    // The card keeps to the top-right corner, so it grows and shrinks towards the left and
    // downwards.
    m_card->setGeometry(width() - size.width(), 0, size.width(), size.height());
    // The body has its final size from the first step on, so its content does not reflow during
    // the animation. In a card 167 wide a body of 300 sits at x = -133: the right edges meet and
    // the card cuts off the rest.
    body->setGeometry(size.width() - target.width(), 0, target.width(), target.height());

    // A spring overshoots its target a little; opacities stop at theirs.
    const qreal reached = std::clamp(m_cardProgress, 0.0, 1.0);
    QList<std::pair<QPixmap, qreal>> leavingBodies;
    for (const CardBody each : { CardBody::meetingDetected, CardBody::expanded, CardBody::compact }) {
        BodyPresence &presence = presenceOf(each);
        const qreal to = each == m_shownBody ? 1 : 0;
        // Example: 0.4 of the way from expanded to compact, expanded stands at 0.6 and compact at
        // 0.4. If the change is turned round there, expanded goes on from 0.6 to 1 and compact
        // from 0.4 to 0, with no jump.
        presence.now = presence.from + (to - presence.from) * reached;
        if (!presence.picture.isNull() && presence.now > 0) {
            leavingBodies.append({ presence.picture, presence.now });
        }
    }
    // The effect exists during a transition only; at rest the cast gives null and the body is
    // drawn directly.
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(body->graphicsEffect())) {
        fade->setOpacity(presenceOf(m_shownBody).now);
    }
    static_cast<Card *>(m_card)->leavingBodies = leavingBodies;
    m_closeButton->move(0, 0);
    m_card->update();
    Q_EMIT shapeChanged();
}

void UnifiedMeetingPanelContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width of the prompt and the expanded body depends on this view's width, so a resize
    // means measuring again.
    layOutCard();
}

bool UnifiedMeetingPanelContentView::event(QEvent *event)
{
    // The collapse rule: the panel losing the focus during a recording leaves the pill.
    if (event->type() == QEvent::WindowDeactivate && mode() == UnifiedPanelMode::recording) {
        setShowCompact(true);
    }
    // The label colours are applied here and not when the labels are built, so they follow a
    // change of appearance. Labels are found by object name; one added under another name would
    // keep the default colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Show) {
        const SemanticColors colors = colorsOf(*this);
        for (QLabel *label : findChildren<QLabel *>(u"meetingDetectedTitle"_s)) {
            setTextColor(*label, colors.primary);
        }
        for (QLabel *label : findChildren<QLabel *>(u"microphoneLostText"_s)) {
            setTextColor(*label, colors.primary);
        }
        setTextColor(*static_cast<QLabel *>(m_callAppLabel), withOpacity(colors.primary, 0.5));
    }
    return QWidget::event(event);
}

// Watches the children for hovering, layout requests and painting. No branch consumes the event,
// so each widget still handles it afterwards, and what is painted here lies beneath the widget's
// own children.
bool UnifiedMeetingPanelContentView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A body's layout asks its parent for room when its content grows, for instance as notes are
    // typed. The card has no layout to answer with, so the view places it anew.
    if (watched == m_card && type == QEvent::LayoutRequest) {
        placeCard();
    } else if (watched == m_expandedBody && (type == QEvent::HoverEnter || type == QEvent::HoverLeave)) {
        m_recordingHovered = type == QEvent::HoverEnter;
        static_cast<Card *>(m_card)->showsDragHint = m_recordingHovered && !m_showCompact;
        m_card->update();
        updateCloseButton();
        Q_EMIT shapeChanged();
    } else if (watched == m_closeButton && (type == QEvent::HoverEnter || type == QEvent::HoverLeave)) {
        m_closeHovered = type == QEvent::HoverEnter;
        updateCloseButton();
    } else if (watched == m_compactBody && (type == QEvent::HoverEnter || type == QEvent::HoverLeave)) {
        m_compactHovered = type == QEvent::HoverEnter;
        m_dragHandle->setVisible(m_compactHovered);
        // Showing or hiding the handle alters the height of the compact body, and the card has to
        // follow.
        layOutCard();
    } else if (watched == m_compactBody && type == QEvent::Paint) {
        // The compact card's outline belongs to its body, so it comes and goes with it.
        QPainter painter(m_compactBody);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(colorsOf(*this).primary, 0.25), 1));
        painter.setBrush(Qt::NoBrush);
        const double radius = std::min<double>(cardCornerRadius, m_compactBody->height() / 2.0);
        // The inset of half a pixel puts the line, which is 1 wide, wholly inside the body; drawn
        // on the edge itself, its outer half would be cut off.
        painter.drawRoundedRect(QRectF(m_compactBody->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else if (type == QEvent::Paint && (watched == m_notesPane || watched->objectName() == u"tabSwitch"_s)) {
        auto *widget = static_cast<QWidget *>(watched);
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = withOpacity(colorsOf(*this).primary, 0.1);
        if (watched == m_notesPane) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(widget->rect()), notesBoxRadius, notesBoxRadius);
            painter.fillPath(shape, fill);
        } else {
            painter.fillPath(askai::capsulePath(QRectF(widget->rect())), fill);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrelune
