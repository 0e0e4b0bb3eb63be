/*
 * Shows a chat either as a collapsed bar or as a card with header, messages and composer, both
 * children of one widget. An outside binding decides which: setExpanded writes it, and
 * followExpanded compares it with the last state acted on, swaps the two and starts the
 * transition. While that runs, one presence value from 0 (bar) to 1 (card) drives the side that
 * comes, through a graphics effect, and a picture of the side that leaves. Signals of the view
 * models lead to the update methods, which read the state afresh; clicks and keys go back to the
 * view models or to the binding.
 */
#include "ui/askai/AskAIView.h"
#include "ui/MotionCurves.h"

#include "askai/conversation/AskAITranscriptionViewModel.h"
#include "askai/conversation/AskAIViewModel.h"
#include "askai/repository/AskAIChatRepository.h"
#include "foundation/Cancellation.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/NavigationCoordinator.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIActiveChip.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIComposerNativeTextView.h"
#include "ui/askai/AskAIFiltersPopover.h"
#include "ui/askai/AskAIHistoryDropdownPopoverView.h"
#include "ui/askai/AskAIMessageList.h"
#include "ui/askai/AskAIPainting.h"
#include "ui/askai/AskAIRecordingWaveformIcon.h"
#include "ui/askai/AskAISelectedChip.h"
#include "ui/askai/PopoverPresentation.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int composerRadius = 18;
constexpr int bottomStripHeight = 76;
// paintCardFrame spreads its rings over half of this, so the outermost reaches 10 beyond the card.
// Moved down by half the offset, that makes 14 below the card and 6 above it.
constexpr double panelShadowRadius = 20;
constexpr double panelShadowOffset = 8;
constexpr double panelShadowOpacity = 0.12;
constexpr int iconButtonPadding = 8;
constexpr int loadingSpace = 20;
constexpr int loadingIndicatorSide = 16;

constexpr int easeOutMs = 200;
constexpr double springResponse = 0.08;
constexpr double springDamping = 0.85;
// Long enough for the spring to come within a thousandth of its end.
constexpr int springMs = 115;
constexpr double cardStartScale = 0.95;

const QString recordingPlaceholder = u"Recording audio..."_s;
const QString typingPlaceholder = u"Ask anything"_s;

// A symbol of the secondary label colour with 8 of room around it; the whole square takes the click.
class SymbolButton final : public askai::PlainButton {
public:
    // The size is rounded before the padding is added: 15.5 becomes 16, so that symbol gets the
    // same 32 by 32 button as one asked for at 16.
    SymbolButton(QString symbol, double symbolSize, const QString &accessibleName, QWidget *parent)
        : PlainButton(parent)
        , m_symbol(std::move(symbol))
        , m_symbolSize(static_cast<int>(std::lround(symbolSize)))
    {
        setAccessibleName(accessibleName);
        setToolTip(accessibleName);
        setFixedSize(m_symbolSize + 2 * iconButtonPadding, m_symbolSize + 2 * iconButtonPadding);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(colors.primary, 0.06));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
        const QPixmap symbol
            = renderSymbol(m_symbol, { m_symbolSize, m_symbolSize }, colors.secondaryLabel, devicePixelRatioF());
        painter.drawPixmap(QPointF(iconButtonPadding, iconButtonPadding), symbol);
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
            askai::drawFocusRing(painter, ring, colors);
        }
    }

private:
    QString m_symbol;
    int m_symbolSize;
};

QFont panelTitleFont()
{
    return systemFont(13, QFont::DemiBold);
}

// The thread's title with a chevron: opens the history drop-down.
class TitleButton final : public askai::PlainButton {
public:
    explicit TitleButton(QWidget *parent)
        : PlainButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The width is the text, a gap of 6, the chevron and 4 at either side. paintEvent subtracts
    // the same amounts, so a button at this width has room for its whole title; change the two
    // together.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(panelTitleFont());
        return { static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 6 + chevronSide + 8,
            static_cast<int>(std::ceil(metrics.height())) + 8 };
    }

    // Lets the layout squeeze a long title: at this width of 51 the text keeps 26, and paintEvent
    // elides it.
    [[nodiscard]] QSize minimumSizeHint() const override { return { chevronSide + 40, sizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = withOpacity(colors.primary, isDown() ? 0.6 : 0.85);
        painter.setFont(panelTitleFont());
        painter.setPen(color);
        const QRectF textArea(4, 0, width() - 8 - 6 - chevronSide, height());
        const QString shown = QFontMetricsF(panelTitleFont()).elidedText(text(), Qt::ElideRight, textArea.width());
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, shown);
        // Measured on the elided text, so the chevron follows the last letter drawn and does not
        // stick to the button's right edge.
        const double textWidth = QFontMetricsF(panelTitleFont()).horizontalAdvance(shown);
        const QPixmap chevron
            = renderSymbol(u"chevron.down"_s, { chevronSide, chevronSide }, color, devicePixelRatioF());
        painter.drawPixmap(QPointF(4 + textWidth + 6, (height() - chevronSide) / 2.0 + 1), chevron);
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            askai::drawFocusRing(painter, ring, colors);
        }
    }

private:
    static constexpr int chevronSide = 11;
};

// The round button of the composer: sends with text, takes a spoken question without, and stops
// one while it is recorded.
class ActionButton final : public askai::PlainButton {
public:
    explicit ActionButton(QWidget *parent)
        : PlainButton(parent)
        , m_waveform(new AskAIRecordingWaveformIcon(0, this))
    {
        setFixedSize(AskAIView::actionButtonSide, AskAIView::actionButtonSide);
        setCursor(Qt::PointingHandCursor);
        // The waveform lies over the middle of the button, and without this it would take the
        // clicks meant to stop the recording.
        m_waveform->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_waveform->move((AskAIView::actionButtonSide - 16) / 2, (AskAIView::actionButtonSide - 16) / 2);
        m_waveform->hide();
    }

    // Takes the whole state at once, so that symbol, fill, accessible name and waveform agree.
    // updateComposer calls it for each change it follows, audio levels included.
    void setState(bool isRecording, bool hasText, double audioLevel)
    {
        m_isRecording = isRecording;
        m_hasText = hasText;
        m_waveform->setVisible(isRecording);
        m_waveform->setAudioLevel(audioLevel);
        setAccessibleName(isRecording ? QObject::tr("Stop recording")
                                      : (hasText ? QObject::tr("Send") : QObject::tr("Ask by voice")));
        tintWaveform();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only a button that would send is dimmed when disabled; the microphone and stop looks
        // keep their full strength.
        painter.setOpacity(m_hasText && !isEnabled() ? 0.55 : 1.0);
        const QColor fill = m_isRecording ? colors.primary : (m_hasText ? colors.blue : colors.primary);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? fill.darker(115) : fill);
        painter.drawEllipse(QRectF(rect()));
        // While recording, the child waveform is the symbol, so none is drawn here.
        if (!m_isRecording) {
            constexpr int symbolSide = 14;
            const QPixmap symbol = renderSymbol(m_hasText ? u"arrow.up"_s : u"mic"_s, { symbolSide, symbolSide },
                m_hasText ? QColor(Qt::white) : colors.windowBackground, devicePixelRatioF());
            const double nudge = m_hasText ? -0.5 : 0;
            painter.drawPixmap(QPointF((width() - symbolSide) / 2.0 + nudge, (height() - symbolSide) / 2.0), symbol);
        }
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addEllipse(QRectF(rect()).adjusted(-1, -1, 1, 1));
            askai::drawFocusRing(painter, ring, colors);
        }
    }

    // The waveform's text colour is set explicitly, so a new palette on the button does not
    // replace it; it has to be worked out again whenever the palette changes.
    void changeEvent(QEvent *event) override
    {
        PlainButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            tintWaveform();
        }
    }

private:
    void tintWaveform()
    {
        // The waveform lies on a disc filled with the primary colour, so it gets the window
        // background as its contrast.
        QPalette palette = m_waveform->palette();
        palette.setColor(QPalette::WindowText, SemanticColors::of(*this).windowBackground);
        m_waveform->setPalette(palette);
    }

    AskAIRecordingWaveformIcon *m_waveform;
    bool m_isRecording = false;
    bool m_hasText = false;
};

// The options button: three sliders in the primary colour.
class FiltersButton final : public askai::PlainButton {
public:
    explicit FiltersButton(QWidget *parent)
        : PlainButton(parent)
    {
        setAccessibleName(QObject::tr("Modes and filters"));
        setToolTip(accessibleName());
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr int symbolSide = 16;
        const QPixmap symbol = renderSymbol(u"slider.horizontal.3"_s, { symbolSide, symbolSide },
            withOpacity(colors.primary, isDown() ? 0.6 : 0.9), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - symbolSide) / 2.0, (height() - symbolSide) / 2.0), symbol);
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            askai::drawFocusRing(painter, ring, colors);
        }
    }
};

// A hairline in the separator colour.
class PanelDivider final : public QWidget {
public:
    explicit PanelDivider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(SemanticColors::of(*this).primary, 0.1 * 0.8));
    }
};

// A small spinner with at least 20 of room above and below.
class LoadingArea final : public QWidget {
public:
    explicit LoadingArea(QWidget *parent)
        : QWidget(parent)
        , m_spinner(new Spinner(this))
    {
        // With the spinner's 16 this comes to 56; the layout may give more, and paintEvent centres
        // the spinner in whatever there is.
        setMinimumHeight(2 * loadingSpace + loadingIndicatorSide);
        connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds((width() - loadingIndicatorSide) / 2.0, (height() - loadingIndicatorSide) / 2.0,
            loadingIndicatorSide, loadingIndicatorSide);
        m_spinner->paint(painter, bounds, SemanticColors::of(*this).secondaryLabel);
    }
    // The spinner turns only while the area is shown. Each turn asks for a repaint, which would be
    // wasted on a hidden area.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        m_spinner->setRunning(true);
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        m_spinner->setRunning(false);
    }

private:
    Spinner *m_spinner;
};

// The composer's rounded field; its outline turns blue while the text has the focus.
class ComposerBox final : public QWidget {
public:
    explicit ComposerBox(QWidget *parent)
        : QWidget(parent)
    {
    }

    void setFocusedLook(bool focused)
    {
        if (m_focused != focused) {
            m_focused = focused;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double line = m_focused ? 1.2 : 1.0;
        // Insetting by half the pen keeps the whole outline inside the widget: 0.6 at the focused
        // width of 1.2. Drawn on the bare rectangle, its outer half would be cut off.
        const QRectF shape = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        painter.setBrush(colors.windowBackground);
        painter.setPen(QPen(m_focused ? withOpacity(colors.blue, 0.75) : withOpacity(colors.primary, 0.15), line));
        painter.drawRoundedRect(shape, composerRadius, composerRadius);
    }

private:
    bool m_focused = false;
};

// A damped spring let go at the start and at rest at the end, over springMs.
qreal springProgress(qreal progress)
{
    // The formula itself is still about 0.0007 past 1 when springMs is over, so the end is pinned
    // to exactly 1.
    if (progress >= 1) {
        return 1;
    }
    const double omega = 2 * std::numbers::pi / springResponse;
    const double dampedOmega = omega * std::sqrt(1 - springDamping * springDamping);
    const double time = progress * springMs / 1000.0;
    // With this damping the curve overshoots slightly, to about 1.006 some 76 ms in. A presence
    // that follows it can therefore leave the range from 0 to 1, and code that turns it into an
    // opacity has to clamp it.
    return 1
        - std::exp(-springDamping * omega * time)
        * (std::cos(dampedOmega * time) + springDamping * omega / dampedOmega * std::sin(dampedOmega * time));
}

// The card while it comes or goes: as opaque as it is present, and scaled up from 0.95 of its size
// about the middle of its bottom edge.
void applyCardLook(QPainter &painter, const QRectF &card, double presence)
{
    // Clamped because the spring overshoots. At a presence of 0.5 the card is half opaque and
    // drawn at 0.975 of its size.
    const double shown = std::clamp(presence, 0.0, 1.0);
    const double scale = cardStartScale + (1 - cardStartScale) * shown;
    const QPointF anchor(card.center().x(), card.bottom());
    painter.setOpacity(painter.opacity() * shown);
    // Moving the anchor to the origin, scaling and moving back leaves the middle of the bottom
    // edge where it is, so the card rises from its base.
    painter.translate(anchor);
    painter.scale(scale, scale);
    painter.translate(-anchor);
}

// Hands the drawing of a widget to its owner, which paints the widget's own picture, given with
// room around it, into a larger one.
class DrawnByOwner final : public QGraphicsEffect {
public:
    using Draw = std::function<void(QPainter &painter, const QPixmap &source, QPoint offset)>;

    DrawnByOwner(QMargins room, Draw draw)
        : m_room(room)
        , m_draw(std::move(draw))
    {
    }

protected:
    [[nodiscard]] QRectF boundingRectFor(const QRectF &rect) const override
    {
        // Widens the area Qt lets the effect draw in. Without the margins the shadow would be cut
        // off at the widget's own rectangle.
        return rect.marginsAdded(QMarginsF(m_room));
    }

    void draw(QPainter *painter) override
    {
        QPoint offset;
        // The offset tells where the picture's corner lies in the widget's coordinates; the owner
        // must draw it there to keep the parts in place.
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        m_draw(*painter, source, offset);
    }

private:
    QMargins m_room;
    Draw m_draw;
};

// A picture of what a change leaves behind, drawn over the screen while the change runs. It takes
// no input: a click or a key during the change reaches what the change leads to.
class LeavingPicture final : public QWidget {
public:
    using Look = std::function<void(QPainter &painter, double presence)>;

    LeavingPicture(QPixmap picture, Look look, QWidget *parent)
        : QWidget(parent)
        , m_picture(std::move(picture))
        , m_look(std::move(look))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setPresence(double presence)
    {
        m_presence = presence;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The look sets opacity and transformation on the painter first, so the picture drawn next
        // comes out faded and scaled without being changed itself.
        m_look(painter, m_presence);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    Look m_look;
    double m_presence = 0;
};

ColorResource composerTextColor(bool dimmed)
{
    const double opacity = dimmed ? 0.55 : 1.0;
    // The two opacities go under different names, each with a colour for the light and for the
    // dark appearance.
    return ColorResource(dimmed ? u"primary55"_s : u"primary"_s,
        withOpacity(SemanticColors::forAppearance(Appearance::light).primary, opacity),
        withOpacity(SemanticColors::forAppearance(Appearance::dark).primary, opacity));
}

// The pointer is taken by value because the coroutine keeps its own copy in its frame; a reference
// could dangle once the caller has returned and the recording is still being started.
QCoro::Task<void> startVoiceRecording(QPointer<AskAITranscriptionViewModel> transcription)
{
    if (transcription) {
        co_await transcription->startRecording();
    }
}

QCoro::Task<void> cancelVoiceRecording(QPointer<AskAITranscriptionViewModel> transcription)
{
    if (transcription) {
        co_await transcription->cancelRecording();
    }
}

// The final text of a spoken question goes into the composer, to be sent by the user.
QCoro::Task<void> stopVoiceRecording(
    QPointer<AskAITranscriptionViewModel> transcription, QPointer<AskAIViewModel> viewModel)
{
    if (!transcription) {
        co_return;
    }
    const QString text = co_await transcription->stopRecording();
    // The view model may be gone by the time the text arrives, so it is checked after the wait and
    // not before. An empty result leaves the composer's text as it is.
    if (viewModel && !text.isEmpty()) {
        viewModel->setInputText(text);
    }
}

} // namespace

// The transcription model is made from m_configuration, into which the parameter has been moved,
// so the class must declare m_configuration before m_transcription: members are initialised in the
// order of their declaration.
AskAIView::AskAIView(AskAIViewModel &viewModel, Configuration configuration,
    NavigationCoordinator *navigationCoordinator, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_configuration(std::move(configuration))
    , m_navigationCoordinator(navigationCoordinator)
    , m_transcription(m_configuration.spokenQuestions
              ? new AskAITranscriptionViewModel(m_configuration.spokenQuestions(), this)
              : new AskAITranscriptionViewModel(this))
    , m_dock(new AskAICollapsedDockView(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_dock->setOnOpen([this] { expand(false); });
    m_dock->setOnType([this](const QKeyEvent &key) { expandTyping(key); });
    m_dock->setOnMicTap([this] { expand(true); });
    // The action is looked up at the tap, so one replaced later through setRecordAction takes
    // effect without connecting again.
    m_dock->setOnRecordTap([this] {
        if (m_configuration.onRecordAction) {
            m_configuration.onRecordAction();
        }
    });
    buildPanel();
    // Closed from inside, the chat leaves the keyboard on the bar that opened it, not on whatever follows
    // in the Tab chain (the player bar's speed); a control of the open chat that hides itself (a chip's
    // ×, New chat) leaves it where the question is typed.
    keepKeyboardOnHide(*m_panel, [this]() -> QWidget * {
        return isExpanded() ? static_cast<QWidget *>(m_composer->textView()) : m_dock->openButton();
    });

    connect(&m_viewModel, &AskAIViewModel::entriesChanged, this, &AskAIView::updateBody);
    connect(&m_viewModel, &AskAIViewModel::isLoadingChanged, this, &AskAIView::updateBody);
    connect(&m_viewModel, &AskAIViewModel::isResolvingThreadChanged, this, [this] {
        updateBody();
        updateComposer();
    });
    connect(&m_viewModel, &AskAIViewModel::errorMessageChanged, this, &AskAIView::updateBody);
    connect(&m_viewModel, &AskAIViewModel::historyChanged, this, &AskAIView::updateHeader);
    connect(&m_viewModel, &AskAIViewModel::selectedThreadTitleChanged, this, &AskAIView::updateHeader);
    connect(&m_viewModel, &AskAIViewModel::resolvedThreadIdChanged, this, &AskAIView::updateComposer);
    connect(&m_viewModel, &AskAIViewModel::isSendingChanged, this, &AskAIView::updateComposer);
    connect(&m_viewModel, &AskAIViewModel::inputTextChanged, this, &AskAIView::updateComposer);
    connect(&m_viewModel, &AskAIViewModel::choicesChanged, this, &AskAIView::updateChoices);
    connect(m_transcription, &AskAITranscriptionViewModel::stateChanged, this, &AskAIView::updateComposer);
    connect(m_transcription, &AskAITranscriptionViewModel::audioLevelChanged, this, &AskAIView::updateComposer);
    connect(m_transcription, &AskAITranscriptionViewModel::transcriptChanged, this, &AskAIView::followTranscript);
    if (m_navigationCoordinator) {
        connect(m_navigationCoordinator, &NavigationCoordinator::pathChanged, this, [this] {
            m_viewModel.configure(m_configuration.showsHistoryMenu, m_configuration.allowsNewThreadCreation);
        });
    }

    // The opening state is taken over as already followed, so the view starts as bar or card with
    // no transition.
    m_lastExpanded = isExpanded();
    m_dock->setRecordDisabled(m_configuration.isRecordActionDisabled);
    m_dock->setRecording(m_configuration.isRecordActionActive);
    updateHeader();
    updateBody();
    updateComposer();
    updateChoices();
    m_dock->setVisible(!m_lastExpanded);
    m_panel->setVisible(m_lastExpanded);
    m_lastSidePanel = m_configuration.isSidePanel;
    m_presence = m_lastExpanded ? 1 : 0;
    // endExpansion and beginExpansion use the animation without a null check, so it has to exist
    // before the first event or outside call reaches the view. The updates above do not touch it.
    m_expansion = new QVariantAnimation(this);
    connect(m_expansion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { followPresence(value.toDouble()); });
    connect(m_expansion, &QVariantAnimation::finished, this, &AskAIView::endExpansion);
}

AskAIView::~AskAIView()
{
    // It may live in the host, which outlasts the view.
    delete m_leaving;
}

void AskAIView::buildPanel()
{
    m_panel = new QWidget(this);
    // Lets eventFilter see the card's layout requests, which would otherwise end at the panel and
    // not reach the host.
    m_panel->installEventFilter(this);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 3, 12, 3);
    header->setSpacing(0);
    m_titleLabel = new QLabel(m_panel);
    m_titleLabel->setFont(panelTitleFont());
    m_titleLabel->setContentsMargins(4, 4, 4, 4);
    // A label guesses the format by default; a title that happens to contain markup is shown as it
    // was written.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_historyButton = new TitleButton(m_panel);
    connect(m_historyButton, &QAbstractButton::clicked, this, [this] {
        // The flag is changed first, because the popover's binding reads it; update then lets the
        // popover follow.
        m_showHistoryPopover = !m_showHistoryPopover;
        m_historyPopover->update();
    });
    m_newChatButton = new SymbolButton(u"square.and.pencil"_s, 15.5, tr("New chat"), m_panel);
    connect(m_newChatButton, &QAbstractButton::clicked, this, [this] { m_viewModel.startNewChat(); });
    m_windowButton = new SymbolButton(u"rectangle.trailinghalf.filled"_s, 16, tr("Move the chat"), m_panel);
    connect(m_windowButton, &QAbstractButton::clicked, this, [this] {
        if (m_configuration.onWindowAction) {
            m_configuration.onWindowAction();
        }
    });
    m_closeButton = new SymbolButton(u"xmark"_s, 16, tr("Close the chat"), m_panel);
    connect(m_closeButton, &QAbstractButton::clicked, this, &AskAIView::close);
    header->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    header->addWidget(m_historyButton, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_newChatButton);
    header->addWidget(m_windowButton);
    header->addWidget(m_closeButton);
    column->addLayout(header);

    m_divider = new PanelDivider(m_panel);
    column->addWidget(m_divider);

    m_errorLabel = new QLabel(m_panel);
    m_errorLabel->setFont(systemFont(11, QFont::Medium));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setContentsMargins(16, 0, 16, 8);
    column->addWidget(m_errorLabel);

    m_loadingArea = new LoadingArea(m_panel);
    column->addWidget(m_loadingArea);
    m_messageList = new AskAIMessageList(m_panel);
    m_messageList->setAudioPlaybackManager(m_configuration.audioPlaybackManager);
    // With the stretch, the list takes the spare height in the side panel. As a floating card it
    // has a fixed height from updateBody and layOutChildren instead.
    column->addWidget(m_messageList, 1);

    auto *composerMargin = new QVBoxLayout;
    composerMargin->setContentsMargins(6, 0, 6, 6);
    auto *box = new ComposerBox(m_panel);
    m_composerBox = box;
    composerMargin->addWidget(box);
    column->addLayout(composerMargin);

    auto *composerColumn = new QVBoxLayout(box);
    composerColumn->setContentsMargins(16, 16, 8, 8);
    composerColumn->setSpacing(8);
    m_composer = new AskAIComposerNativeTextView(box);
    m_composer->setStyle(AskAIComposerStyle::defaultStyle());
    m_composer->setOnSubmit([this] { submitFromKeyboard(); });
    // Typed text goes to the view model, which holds the one valid copy. Its change signal leads
    // to updateComposer, which hands the text back to the field.
    connect(m_composer, &AskAIComposerNativeTextView::textEdited, this,
        [this](const QString &text) { m_viewModel.setInputText(text); });
    connect(m_composer, &AskAIComposerNativeTextView::focusedChanged, this, &AskAIView::setInputFocused);
    composerColumn->addWidget(m_composer);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(10);
    m_filtersButton = new FiltersButton(box);
    // The chip row and the filters popover get the same getters and setters, so both work on the
    // view model's values and neither keeps a choice of its own. The popover's factory below
    // captures this local by value because it runs after buildPanel has returned.
    const AskAIChoiceBindings choices {
        { [this] { return m_viewModel.selectedFilter(); },
            [this](const AskAIFilter &filter) { m_viewModel.setSelectedFilter(filter); } },
        { [this] { return m_viewModel.worldlyKnowledge(); },
            [this](const bool &value) { m_viewModel.setWorldlyKnowledge(value); } },
        { [this] { return m_viewModel.deepThink(); }, [this](const bool &value) { m_viewModel.setDeepThink(value); } },
    };
    connect(m_filtersButton, &QAbstractButton::clicked, this, [this] {
        m_showFilterPopover = true;
        m_filterPopover->update();
    });
    m_chipRow = new AskAIActiveChipRow(choices);
    m_chipScroller = new OverlayScrollerScrollView(Qt::Horizontal, false, m_chipRow, box);
    m_chipScroller->setAutoFillBackground(false);
    m_chipScroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row has already reset the choice by now; what remains is to fit the scroller, or the
    // spacer in its place, to the chips left.
    connect(m_chipRow, &AskAIActiveChipRow::chipRemoved, this, &AskAIView::updateChoices);
    // Stands in for the scroller when there are no chips. Both have the same stretch, so the
    // action button stays at the trailing edge either way.
    m_chipSpacer = new QWidget(box);
    m_chipSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_actionButton = new ActionButton(box);
    connect(m_actionButton, &QAbstractButton::clicked, this, &AskAIView::tapActionButton);
    controls->addWidget(m_filtersButton, 0, Qt::AlignVCenter);
    controls->addWidget(m_chipScroller, 1, Qt::AlignVCenter);
    controls->addWidget(m_chipSpacer, 1);
    controls->addWidget(m_actionButton, 0, Qt::AlignVCenter);
    composerColumn->addLayout(controls);

    m_historyPopover = presentPopover(*m_historyButton,
        { [this] { return m_showHistoryPopover; }, [this](const bool &shown) { m_showHistoryPopover = shown; } },
        defaultPopoverAttachmentAnchor(), Qt::BottomEdge, [this]() -> QWidget * {
            // The list is filled from the history and the current thread when the factory runs.
            // Picking an entry selects the thread, then clears the flag and updates the popover so
            // that it closes.
            auto *dropdown = new AskAIHistoryDropdownPopoverView(
                m_viewModel.history(), m_viewModel.resolvedThreadId(), [this](const AskAIHistoryModel &item) {
                    m_viewModel.selectThread(item);
                    m_showHistoryPopover = false;
                    m_historyPopover->update();
                });
            dropdown->setFixedSize(AskAIHistoryDropdownPopoverView::contentSize);
            return dropdown;
        });
    m_historyPopover->keepInside(*m_panel);
    m_filterPopover = presentPopover(*m_filtersButton,
        { [this] { return m_showFilterPopover; }, [this](const bool &shown) { m_showFilterPopover = shown; } },
        defaultPopoverAttachmentAnchor(), Qt::BottomEdge,
        [choices]() -> QWidget * { return new AskAIFiltersPopover(choices); });
}

// The binding is the only source of this state, and without a getter the view counts as collapsed.
// It can therefore differ from m_lastExpanded until followExpanded has run.
bool AskAIView::isExpanded() const
{
    return m_configuration.isExpanded.get ? m_configuration.isExpanded.get() : false;
}

void AskAIView::setSidePanel(bool isSidePanel)
{
    if (m_configuration.isSidePanel == isSidePanel) {
        return;
    }
    // m_lastSidePanel is left alone on purpose of the next followExpanded, which can then tell
    // that the placement changed and skip the transition.
    m_configuration.isSidePanel = isSidePanel;
    updateBody();
}

void AskAIView::setIsExpanded(Binding<bool> isExpanded)
{
    // Only swaps the binding; the view follows the new value at the next refresh or setExpanded.
    m_configuration.isExpanded = std::move(isExpanded);
}

void AskAIView::setRecordingId(const std::optional<QString> &recordingId)
{
    if (m_configuration.recordingId == recordingId) {
        return;
    }
    // Kept besides being passed on, because appear hands it to the view model again at each new
    // showing.
    m_configuration.recordingId = recordingId;
    m_viewModel.updateRecordingId(recordingId);
}

void AskAIView::setRecordAction(std::function<void()> onRecordAction, bool isDisabled, bool isActive)
{
    m_configuration.onRecordAction = std::move(onRecordAction);
    m_configuration.isRecordActionDisabled = isDisabled;
    m_configuration.isRecordActionActive = isActive;
    m_dock->setRecordDisabled(isDisabled);
    m_dock->setRecording(isActive);
}

// For a binding changed from outside. It takes the spring, while opening and closing from within
// the view ease out.
void AskAIView::refresh()
{
    followExpanded(Motion::spring);
}

void AskAIView::setExpanded(bool value, Motion motion)
{
    // If the setter leads the host straight into refresh, that call makes the change and the one
    // below finds nothing left to do.
    if (m_configuration.isExpanded.set) {
        m_configuration.isExpanded.set(value);
    }
    followExpanded(motion);
}

void AskAIView::followExpanded(Motion motion)
{
    const bool expanded = isExpanded();
    // A change of placement lays the screen out anew at once: the side panel comes and goes unmoved.
    const bool placementInvolved = m_configuration.isSidePanel || m_lastSidePanel;
    // Noted before the early return, so that a change of placement alone is remembered too. A card
    // moved out of the side panel and closed later then gets its transition.
    m_lastSidePanel = m_configuration.isSidePanel;
    if (expanded == m_lastExpanded) {
        return;
    }
    // Must come before either call below: keepCardOnTop and endExpansion read it to learn which
    // side stays.
    m_lastExpanded = expanded;
    if (isVisible() && !placementInvolved) {
        // Runs before the visibility is swapped, so the picture of the leaving side is taken while
        // it is still shown and laid out.
        beginExpansion(expanded, motion);
    } else {
        endExpansion();
    }
    m_dock->setVisible(!expanded);
    m_panel->setVisible(expanded);
    layOutChildren();
    if (expanded) {
        requestInputFocus();
    } else {
        resetVoiceInput();
        if (m_configuration.showsHistoryMenu) {
            // The next expansion starts a fresh conversation; threads still streaming stay.
            m_viewModel.repository().removeIdleThreads();
            m_viewModel.repository().activateThread(std::nullopt);
        }
    }
    // The bar and the card prefer different heights, so the host has to ask again.
    updateGeometry();
    update();
}

void AskAIView::beginExpansion(bool expanded, Motion motion)
{
    // A change during another starts where that one stands.
    const double from = m_presence;
    // The effects of an interrupted change go before any picture is taken; otherwise the new
    // picture would include the old fade or scale.
    m_expansion->stop();
    m_panel->setGraphicsEffect(nullptr);
    m_dock->setGraphicsEffect(nullptr);
    delete m_leaving;

    // The picture goes into the parent where there is one. A child of this view would be clipped
    // to it, and the view may shrink to the bar's height while the card is still fading.
    QWidget *host = parentWidget() != nullptr ? parentWidget() : this;
    LeavingPicture *leaving = nullptr;
    if (expanded) {
        leaving = new LeavingPicture(
            m_dock->grab(),
            [](QPainter &painter, double presence) { painter.setOpacity(1 - std::clamp(presence, 0.0, 1.0)); }, host);
        leaving->setGeometry(QRect(m_dock->mapTo(host, QPoint()), m_dock->size()));
        // The panel owns the effect, and removing it deletes it. For each frame the parts are
        // painted into a picture together with the frame and shadow, so the card fades and scales
        // as one piece rather than part by part.
        m_panel->setGraphicsEffect(
            new DrawnByOwner(shadowMargins, [this](QPainter &painter, const QPixmap &parts, QPoint offset) {
                const QPixmap card = cardPicture([&](QPainter &inCard) { inCard.drawPixmap(offset, parts); });
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                // The effect's painter starts at the panel's corner, while the card picture and
                // the panel's geometry are in this view's coordinates.
                painter.translate(-m_panel->pos());
                applyCardLook(painter, QRectF(m_panel->geometry()), m_presence);
                painter.drawPixmap(0, 0, card);
                painter.restore();
            }));
    } else {
        // Rendered without the panel's own background, so that the frame cardPicture has painted
        // underneath shows between the parts.
        const QPixmap card = cardPicture(
            [this](QPainter &inCard) { m_panel->render(&inCard, QPoint(), QRegion(), QWidget::DrawChildren); });
        leaving = new LeavingPicture(
            card,
            [card = QRectF(m_panel->geometry())](
                QPainter &painter, double presence) { applyCardLook(painter, card, presence); },
            host);
        leaving->setGeometry(QRect(mapTo(host, QPoint()), size()));
        m_dock->setGraphicsEffect(new QGraphicsOpacityEffect);
    }
    leaving->show();
    m_leaving = leaving;
    keepCardOnTop();

    if (motion == Motion::easeOut) {
        m_expansion->setDuration(easeOutMs);
        m_expansion->setEasingCurve(easeOutCurve());
    } else {
        QEasingCurve spring;
        spring.setCustomType(&springProgress);
        m_expansion->setDuration(springMs);
        m_expansion->setEasingCurve(spring);
    }
    // A turn midway starts from the presence reached: closing at 0.4 runs from 0.4 to 0, still
    // over the full duration.
    m_expansion->setStartValue(from);
    m_expansion->setEndValue(expanded ? 1.0 : 0.0);
    // Gives the new effect and picture their starting look before anything is painted; a new
    // opacity effect would otherwise stand at Qt's default of 0.7.
    followPresence(from);
    m_expansion->start();
}

// Passes the value to whichever takers the current direction has. Opening has a card effect and a
// picture of the bar, closing a fade on the bar and a picture of the card; the missing ones are
// skipped.
void AskAIView::followPresence(double presence)
{
    m_presence = presence;
    if (auto *dockFade = qobject_cast<QGraphicsOpacityEffect *>(m_dock->graphicsEffect())) {
        dockFade->setOpacity(1 - std::clamp(presence, 0.0, 1.0));
    }
    if (QGraphicsEffect *card = m_panel->graphicsEffect()) {
        // The card effect reads m_presence when it draws, so it needs only a repaint.
        card->update();
    }
    if (auto *leaving = static_cast<LeavingPicture *>(m_leaving.data())) {
        leaving->setPresence(presence);
    }
}

void AskAIView::keepCardOnTop()
{
    // Whichever side leaves, the card stays over the bar, so that a change that turns back midway
    // shows the same picture; the host raises the view whenever it lays it out.
    if (!m_leaving) {
        return;
    }
    const bool cardLeaves = !m_lastExpanded;
    // Without a parent the picture is a child of this view and is ordered among its children.
    // Otherwise the two are siblings, and one is put under the other.
    if (m_leaving->parentWidget() == this) {
        if (cardLeaves) {
            m_leaving->raise();
        } else {
            m_leaving->lower();
        }
    } else if (cardLeaves) {
        stackUnder(m_leaving);
    } else {
        m_leaving->stackUnder(this);
    }
}

// Brings everything to rest in the last state followed. It runs when the animation finishes, when
// a change skips the transition and when the view is hidden, and does no harm if nothing was
// running.
void AskAIView::endExpansion()
{
    m_expansion->stop();
    m_panel->setGraphicsEffect(nullptr);
    m_dock->setGraphicsEffect(nullptr);
    delete m_leaving;
    m_presence = m_lastExpanded ? 1 : 0;
    update();
}

// The composer takes the keyboard at once as well as through its own request on a later turn: keys
// typed right after the bar opened it may already wait to be delivered, and would land wherever the
// focus went when the bar hid.
void AskAIView::expand(bool startVoiceInput)
{
    // Comes first because the composer sits in the panel, which is hidden until the view has
    // expanded, and a hidden widget cannot take the keyboard.
    setExpanded(true, Motion::easeOut);
    setInputFocused(true);
    m_composer->setFocused(true);
    m_composer->setFocus(Qt::OtherFocusReason);
    if (startVoiceInput) {
        startDetached(startVoiceRecording(m_transcription));
    }
}

void AskAIView::expandTyping(const QKeyEvent &key)
{
    expand(false);
    // The key that opened the chat would be lost with the bar, so a copy of it is sent on.
    // sendEvent delivers it at once, ahead of keys still waiting in the queue, so the letters keep
    // their order.
    QKeyEvent typed(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(m_composer->textView(), &typed);
}

void AskAIView::close()
{
    // Done here as well as in followExpanded, which returns early if the binding does not take the
    // change; the recording is dropped even then.
    resetVoiceInput();
    setExpanded(false, Motion::easeOut);
}

void AskAIView::resetVoiceInput()
{
    // Read before the cancellation empties the transcript.
    const bool showsLiveTranscript = m_transcription->isRecording() && !m_viewModel.inputText().trimmed().isEmpty();
    const bool dictatedSinceReset = !m_transcription->fullTranscript().isEmpty();
    startDetached(cancelVoiceRecording(m_transcription));
    // Clears only text that came from speech. A question typed with nothing dictated has an empty
    // transcript and no recording, so it is still there when the chat opens again.
    if (showsLiveTranscript || dictatedSinceReset) {
        m_viewModel.setInputText(QString());
    }
}

void AskAIView::setInputFocused(bool focused)
{
    m_isInputFocused = focused;
    static_cast<ComposerBox *>(m_composerBox)->setFocusedLook(focused);
}

void AskAIView::requestInputFocus()
{
    // Queued, so it runs after the current showing and laying out are done. With this view as its
    // context, the call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setInputFocused(true);
            m_composer->setFocused(true);
        },
        Qt::QueuedConnection);
}

void AskAIView::submitFromKeyboard()
{
    // Sent before the reset, because resetVoiceInput may empty the text that is to be sent.
    m_viewModel.sendMessage(m_configuration.transcriptProvider ? m_configuration.transcriptProvider() : QString());
    if (m_transcription->isRecording()) {
        resetVoiceInput();
    }
}

void AskAIView::tapActionButton()
{
    // Asked first because the live transcript fills the composer while recording; checking for
    // text first would send a half-spoken question instead of stopping. The final text then lands
    // in the composer, and a second tap sends it.
    if (m_transcription->isRecording()) {
        startDetached(stopVoiceRecording(m_transcription, &m_viewModel));
        return;
    }
    if (composerHasText()) {
        m_viewModel.sendMessage(m_configuration.transcriptProvider ? m_configuration.transcriptProvider() : QString());
        return;
    }
    startDetached(startVoiceRecording(m_transcription));
}

bool AskAIView::composerHasText() const
{
    // Blanks alone do not count as text. Both the button's look and what a tap does rest on this,
    // so they cannot disagree.
    return !m_viewModel.inputText().trimmed().isEmpty();
}

void AskAIView::updateHeader()
{
    const bool showsMenu = m_configuration.showsHistoryMenu;
    const bool hasHistory = !m_viewModel.history().isEmpty();
    // This condition and the one for the history button are exact opposites, so one of the two
    // titles is shown at a time: the button needs both the menu and some history.
    m_titleLabel->setVisible(!showsMenu || !hasHistory);
    m_titleLabel->setText(showsMenu ? m_viewModel.selectedThreadTitle() : u"Chat with this note."_s);
    m_historyButton->setVisible(showsMenu && hasHistory);
    m_historyButton->setText(m_viewModel.selectedThreadTitle());
    m_historyButton->setAccessibleName(m_viewModel.selectedThreadTitle());
    m_historyButton->updateGeometry();
    m_newChatButton->setVisible(showsMenu && !m_viewModel.entries().isEmpty());
    QPalette palette = m_titleLabel->palette();
    // A fixed colour worked out from the current appearance, which is why changeEvent calls this
    // again after a change of palette.
    palette.setColor(QPalette::WindowText, withOpacity(SemanticColors::of(*this).primary, 0.85));
    m_titleLabel->setPalette(palette);
}

void AskAIView::updateBody()
{
    const bool loading = m_viewModel.isLoading() || m_viewModel.isResolvingThread();
    const bool hasEntries = !m_viewModel.entries().isEmpty();
    const bool side = m_configuration.isSidePanel;
    m_divider->setVisible(hasEntries || side || loading);
    const std::optional<QString> &error = m_viewModel.errorMessage();
    m_errorLabel->setVisible(error && !error->isEmpty());
    m_errorLabel->setText(error.value_or(QString()));
    QPalette palette = m_errorLabel->palette();
    palette.setColor(QPalette::WindowText, withOpacity(SemanticColors::of(*this).red, 0.8));
    m_errorLabel->setPalette(palette);

    m_loadingArea->setVisible(loading);
    // Its height first: a list shown lays the card out at once, at the height it has.
    if (side) {
        // setFixedHeight sets both limits, so both have to be lifted for the list to stretch in
        // the side panel.
        m_messageList->setMinimumHeight(0);
        m_messageList->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_messageList->setFixedHeight(dockMessageAreaHeightFor(width()));
    }
    // Not shown while the loading area is. The side panel keeps its empty list to fill the height,
    // whereas the floating card without entries shrinks to header and composer.
    m_messageList->setVisible(!loading && (hasEntries || side));
    m_messageList->setEntries(m_viewModel.entries());
    // Repeats the rule from updateHeader, because a change of entries alone is connected to this
    // method and not to that one.
    m_newChatButton->setVisible(m_configuration.showsHistoryMenu && hasEntries);
    updateGeometry();
    layOutChildren();
}

void AskAIView::updateComposer()
{
    const bool recording = m_transcription->isRecording();
    const bool stopping = m_transcription->isStoppingTransciption();
    const bool hasText = composerHasText();
    m_composer->setPlaceholder(recording ? recordingPlaceholder : typingPlaceholder);
    m_composer->setForegroundColor(composerTextColor(recording && hasText));
    // Locked while speech is written into the field and until the final text is in, since what is
    // typed meanwhile would be overwritten.
    m_composer->setEditable(!recording && !stopping);
    m_composer->setText(m_viewModel.inputText());

    // While recording the button stays enabled, as it is the way to stop. While stopping it is
    // off. Otherwise text needs canSend, and an empty composer needs permission for the
    // microphone.
    bool enabled = true;
    if (stopping) {
        enabled = false;
    } else if (!recording) {
        enabled = hasText ? m_viewModel.canSend() : m_transcription->hasMicrophonePermission();
    }
    m_actionButton->setEnabled(enabled);
    static_cast<ActionButton *>(m_actionButton)->setState(recording, hasText, m_transcription->audioLevel());
}

void AskAIView::updateChoices()
{
    m_chipRow->refresh();
    const bool hasChips = !m_chipRow->chips().isEmpty();
    m_chipScroller->setVisible(hasChips);
    m_chipSpacer->setVisible(!hasChips);
    // The scroller has a fixed vertical policy, so its height is set to what the row asks for now.
    m_chipScroller->setFixedHeight(m_chipRow->sizeHint().height());
}

void AskAIView::followTranscript()
{
    // Changes outside a recording are ignored: emptying the transcript on a cancel must not wipe
    // the composer here, and the final text comes through stopVoiceRecording.
    if (m_transcription->isRecording()) {
        m_viewModel.setInputText(m_transcription->fullTranscript());
    }
}

// Runs once for each showing by the program. Permission and history may have changed while the
// view was hidden, so both are fetched again.
void AskAIView::appear()
{
    m_transcription->refreshMicrophonePermission();
    if (isExpanded()) {
        requestInputFocus();
    }
    m_viewModel.configure(m_configuration.showsHistoryMenu, m_configuration.allowsNewThreadCreation);
    m_viewModel.updateRecordingId(m_configuration.recordingId);
    if (m_configuration.showsHistoryMenu) {
        startDetached(m_viewModel.loadHistory(false));
    }
}

int AskAIView::preferredHeight(int width) const
{
    if (!isExpanded()) {
        return m_dock->sizeHint().height();
    }
    const int panelWidth = std::max(1, width - shadowMargins.left() - shadowMargins.right());
    QLayout *layout = m_panel->layout();
    int panelHeight
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(panelWidth) : layout->totalSizeHint().height();
    if (showsDockMessageArea()) {
        // The area may still stand at the height it had for another width or limit.
        panelHeight += dockMessageAreaHeightFor(width) - m_messageList->minimumHeight();
    }
    return panelHeight + shadowMargins.top() + shadowMargins.bottom();
}

void AskAIView::setDockHeightLimit(std::optional<int> limit)
{
    if (m_dockHeightLimit == limit) {
        return;
    }
    m_dockHeightLimit = limit;
    // Gives the message area its new height at once, if it is shown.
    layOutChildren();
}

bool AskAIView::showsDockMessageArea() const
{
    // isHidden tells whether the list itself was hidden. isVisible would also be false while a
    // parent is hidden, and the height would then be measured without the area.
    return !m_configuration.isSidePanel && isExpanded() && !m_messageList->isHidden();
}

int AskAIView::dockMessageAreaHeightFor(int width) const
{
    if (!m_dockHeightLimit || m_configuration.isSidePanel) {
        return dockMessageAreaHeight;
    }
    // The card's height without its message area, which the layout counts at its fixed height once shown.
    const int panelWidth = std::max(1, width - shadowMargins.left() - shadowMargins.right());
    QLayout *layout = m_panel->layout();
    int rest
        = (layout->hasHeightForWidth() ? layout->totalHeightForWidth(panelWidth) : layout->totalSizeHint().height())
        + shadowMargins.top() + shadowMargins.bottom();
    if (!m_messageList->isHidden()) {
        // Taking out the list's present height makes the result independent of it; left in, each
        // call would work from the last one's answer.
        rest -= m_messageList->minimumHeight();
    }
    // A limit of 500 with 180 for the rest asks for 320, which is then kept between the two
    // bounds. If the rest leaves too little, the minimum wins and the card grows past the limit.
    return std::clamp(*m_dockHeightLimit - rest, dockMessageAreaMinimumHeight, dockMessageAreaHeight);
}

QSize AskAIView::sizeHint() const
{
    return { 540, preferredHeight(540) };
}

void AskAIView::layOutChildren()
{
    if (showsDockMessageArea()) {
        // Set before the panel's geometry, so the layout shares out the panel's height with the
        // right message area.
        m_messageList->setFixedHeight(dockMessageAreaHeightFor(width()));
    }
    // Both sides are placed, the hidden one too, so that a transition finds each of them where it
    // belongs.
    m_dock->setGeometry(rect());
    m_panel->setGeometry(rect().marginsRemoved(shadowMargins));
}

void AskAIView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutChildren();
}

void AskAIView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window returns. They do
    // not count as a new showing and start nothing again.
    if (!event->spontaneous() && !m_hasAppeared) {
        m_hasAppeared = true;
        appear();
    }
}

void AskAIView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Done for each kind of hide, so no picture stays behind in the host. The recording is
    // cancelled only when the program hides the view, and the composer's text is left alone.
    endExpansion();
    if (!event->spontaneous() && m_hasAppeared) {
        m_hasAppeared = false;
        startDetached(cancelVoiceRecording(m_transcription));
    }
}

bool AskAIView::eventFilter(QObject *watched, QEvent *event)
{
    // The card grows with the composer's lines and with its parts; the host places it anew.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest) {
        // The event is only watched: it passes on below, and the panel's layout still handles it.
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

bool AskAIView::event(QEvent *event)
{
    if (event->type() == QEvent::ZOrderChange) {
        keepCardOnTop();
    }
    return QWidget::event(event);
}

void AskAIView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateHeader();
        updateBody();
    }
}

void AskAIView::paintEvent(QPaintEvent *)
{
    // While the card comes, it is drawn with its parts.
    if (!isExpanded() || m_panel->graphicsEffect() != nullptr) {
        return;
    }
    QPainter painter(this);
    paintCardFrame(painter);
}

QPixmap AskAIView::cardPicture(const std::function<void(QPainter &)> &paintParts) const
{
    const qreal ratio = devicePixelRatioF();
    // Painted at the screen's density: a view of 540 by 400 at a ratio of 2 gets 1080 by 800
    // pixels, while the painter goes on counting in the view's units. The fill matters, as a new
    // pixmap starts with undefined content.
    QPixmap picture(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintCardFrame(painter);
    // The frame is drawn in the view's coordinates and the parts in the panel's, hence the shift
    // between the two.
    painter.translate(m_panel->pos());
    paintParts(painter);
    return picture;
}

// Shared by paintEvent and cardPicture, so the card looks the same at rest and in motion. It saves
// and restores the painter because cardPicture goes on using it.
void AskAIView::paintCardFrame(QPainter &painter) const
{
    const SemanticColors colors = SemanticColors::of(*this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Under the card's lower corners the content does not show through.
    painter.fillRect(QRect(0, height() - bottomStripHeight, width(), bottomStripHeight), colors.windowBackground);
    const QRectF card = QRectF(m_panel->geometry());
    // A soft shadow below the card: rounded rings fading outwards, moved down.
    const int rings = 10;
    // From the largest ring inwards, and the layers add up near the card. Ring 10 spreads 10 with
    // an opacity of about 0.0003, ring 1 spreads 1 with about 0.033. The corner radius grows with
    // the spread to keep the corners parallel.
    for (int ring = rings; ring > 0; --ring) {
        const double spread = panelShadowRadius * ring / rings / 2;
        const double fade = 1.0 - static_cast<double>(ring) / (rings + 1);
        painter.setBrush(withOpacity(Qt::black, panelShadowOpacity * fade * fade / 3));
        painter.drawRoundedRect(
            card.adjusted(-spread, -spread + panelShadowOffset / 2, spread, spread + panelShadowOffset / 2),
            panelCornerRadius + spread, panelCornerRadius + spread);
    }
    painter.setBrush(colors.windowBackground);
    painter.setPen(QPen(withOpacity(colors.primary, 0.15), 1.5));
    // Inset by half the pen of 1.5, so the outline stays within the card's rectangle.
    painter.drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), panelCornerRadius, panelCornerRadius);
    painter.restore();
}

} // namespace kestrelune
