#include "ui/KeyboardFocus.h"

#include "ui/SemanticColors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace kestrelune {
namespace {

// Whether the user last pressed a key rather than a pointer button.
class LastInput final : public QObject {
public:
    using QObject::QObject;

    [[nodiscard]] bool wasKeyboard() const { return m_wasKeyboard; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            m_wasKeyboard = true;
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
            m_wasKeyboard = false;
        }
        return false;
    }

private:
    bool m_wasKeyboard = false;
};

QPointer<LastInput> lastInput;

// Return and Enter press the focused button, as Space does and as elsewhere on the desktop. The kit's
// buttons and rows are plain QAbstractButtons, which know only Space; a QPushButton keeps its own
// handling, where a dialog's default button takes the key.
class ReturnPressesButtons final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (button == nullptr || qobject_cast<QPushButton *>(button) != nullptr || !button->hasFocus()
            || !button->isEnabled()) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            button->click();
        }
        return true;
    }
};

const char *const arrowRowProperty = "kestreluneArrowRow";

// The row of controls the widget is part of, if any.
QWidget *arrowRowOf(QWidget *widget)
{
    for (QWidget *row = widget; row != nullptr && !row->isWindow(); row = row->parentWidget()) {
        if (row->property(arrowRowProperty).toBool()) {
            return row;
        }
    }
    return nullptr;
}

// The Tab stops of a row that the keyboard can reach now, in Tab order.
QList<QWidget *> reachableStops(QWidget &row)
{
    QList<QWidget *> stops;
    for (QWidget *widget = row.nextInFocusChain(); widget != &row; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr && row.isAncestorOf(widget)
            && widget->isVisible() && widget->isEnabled()) {
            stops.append(widget);
        }
    }
    return stops;
}

// Left and Right move along a row of controls and stop at its ends; Up and Down stay.
class ArrowsStayInRows final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        const int step = key->key() == Qt::Key_Right ? 1 : key->key() == Qt::Key_Left ? -1 : 0;
        if ((step == 0 && key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        QWidget *row = button != nullptr && button->hasFocus() ? arrowRowOf(button) : nullptr;
        if (row == nullptr) {
            return false;
        }
        const QList<QWidget *> stops = reachableStops(*row);
        const qsizetype at = stops.indexOf(button);
        if (step != 0 && at >= 0 && at + step >= 0 && at + step < stops.size()) {
            stops.at(at + step)->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    }
};

bool isTextField(const QWidget &widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(&widget)) {
        return !line->isReadOnly();
    }
    if (const auto *text = qobject_cast<const QTextEdit *>(&widget)) {
        return !text->isReadOnly();
    }
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(&widget)) {
        return !plain->isReadOnly();
    }
    return false;
}

const char *const firstFieldFocusName = "kestreluneFirstFieldFocus";

// Gives the keyboard to an area's first field once the area shows, or once one of its fields is enabled
// again; it lives with the area and ends when it has given the focus or can no longer.
class FirstFieldFocus final : public QObject {
public:
    explicit FirstFieldFocus(QWidget &area)
        : QObject(&area)
        , m_area(area)
    {
        setObjectName(QString::fromLatin1(firstFieldFocusName));
    }

    void start()
    {
        if (m_area.isVisible()) {
            give();
        } else {
            m_area.installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_hasEnded) {
            return false;
        }
        switch (event->type()) {
        case QEvent::Show:
            if (watched == &m_area && m_fields.isEmpty()) {
                m_area.removeEventFilter(this);
                give();
            }
            break;
        case QEvent::EnabledChange:
            for (const QPointer<QWidget> &field : std::as_const(m_fields)) {
                if (field == watched && field->isEnabled() && field->isVisible()) {
                    take(*field);
                    break;
                }
            }
            break;
        // A click or Tab while the fields wait puts the focus where the user wants it.
        case QEvent::MouseButtonPress:
            end();
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                end();
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    // The area's Tab stops that show, in Tab order.
    [[nodiscard]] QList<QWidget *> shownStops() const
    {
        QList<QWidget *> stops;
        for (QWidget *widget = m_area.nextInFocusChain(); widget != &m_area; widget = widget->nextInFocusChain()) {
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && m_area.isAncestorOf(widget)
                && widget->isVisibleTo(&m_area)) {
                stops.append(widget);
            }
        }
        return stops;
    }

    void give()
    {
        const QList<QWidget *> stops = shownStops();
        QList<QWidget *> fields;
        std::copy_if(
            stops.begin(), stops.end(), std::back_inserter(fields), [](QWidget *stop) { return isTextField(*stop); });
        const QList<QWidget *> &candidates = fields.isEmpty() ? stops : fields;
        const auto enabled
            = std::find_if(candidates.begin(), candidates.end(), [](QWidget *stop) { return stop->isEnabled(); });
        if (enabled != candidates.end()) {
            take(**enabled);
            return;
        }
        if (fields.isEmpty()) {
            end();
            return;
        }
        for (QWidget *field : std::as_const(fields)) {
            m_fields.append(field);
        }
        qApp->installEventFilter(this);
    }

    void take(QWidget &widget)
    {
        // The area's own choice, not the user's: no ring, and no selection of the text as Tab makes.
        widget.setFocus(Qt::OtherFocusReason);
        end();
    }

    void end()
    {
        m_hasEnded = true;
        deleteLater();
    }

    QWidget &m_area;
    bool m_hasEnded = false;
    QList<QPointer<QWidget>> m_fields;
};

const char *const keyboardPlaceName = "kestreluneKeyboardPlace";

// The place a part of a screen names for the keyboard, kept as the part's child.
class KeyboardPlace final : public QObject {
public:
    KeyboardPlace(QWidget &part, std::function<QWidget *()> place)
        : QObject(&part)
        , m_place(std::move(place))
    {
        setObjectName(QString::fromLatin1(keyboardPlaceName));
    }

    [[nodiscard]] QWidget *place() const { return m_place(); }

private:
    std::function<QWidget *()> m_place;
};

// A control that hides with the keyboard gives it to the place that the nearest part around it names,
// the first one in view; Qt hands the keyboard on along its Tab chain right after the hide event, once
// the control no longer holds it.
class KeyboardStaysOnHide final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window minimised hides nothing for good.
        if (event->type() != QEvent::Hide || event->spontaneous()) {
            return false;
        }
        auto *hiding = qobject_cast<QWidget *>(watched);
        const QWidget *focused = QApplication::focusWidget();
        if (hiding == nullptr || focused == nullptr || (focused != hiding && !hiding->isAncestorOf(focused))) {
            return false;
        }
        const QString name = QString::fromLatin1(keyboardPlaceName);
        for (QWidget *part = hiding; part != nullptr; part = part->isWindow() ? nullptr : part->parentWidget()) {
            const auto *named = part->findChild<KeyboardPlace *>(name, Qt::FindDirectChildrenOnly);
            QWidget *place = named != nullptr ? named->place() : nullptr;
            if (place != nullptr && place->isVisible() && place->isEnabled() && place->window() == hiding->window()) {
                giveKeyboardTo(*place);
                break;
            }
        }
        return false;
    }
};

// The layer over a host that rings a target from outside while the keyboard has given it the focus.
class OutsideRing final : public QWidget {
public:
    OutsideRing(QWidget &target, QWidget &host, int outset, qreal radius, QWidget &frame)
        : QWidget(&host)
        , m_target(&target)
        , m_frame(&frame)
        , m_outset(outset)
        , m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(host.rect());
        host.installEventFilter(this);
        target.installEventFilter(this);
        frame.installEventFilter(this);
        connect(&target, &QObject::destroyed, this, &QObject::deleteLater);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (watched == m_target || watched == m_frame) {
            if (watched == m_target && event->type() == QEvent::FocusIn) {
                m_fromKeyboard = isKeyboardFocus(static_cast<QFocusEvent *>(event)->reason());
            }
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut || event->type() == QEvent::Move
                || event->type() == QEvent::Resize || event->type() == QEvent::Hide) {
                update();
            }
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        if (m_target == nullptr || m_frame == nullptr || !m_target->hasFocus() || !m_fromKeyboard
            || !m_target->isVisible()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect framed(m_frame->mapTo(parentWidget(), QPoint(0, 0)), m_frame->size());
        QPainterPath ring;
        ring.addRoundedRect(QRectF(framed).adjusted(-m_outset, -m_outset, m_outset, m_outset), m_radius, m_radius);
        drawFocusRing(painter, ring, SemanticColors::of(*this));
    }

private:
    QPointer<QWidget> m_target;
    QPointer<QWidget> m_frame;
    int m_outset;
    qreal m_radius;
    bool m_fromKeyboard = false;
};

// Watching from the application's start, before any key that could ring or press a control.
void watchKeyboard()
{
    lastInput = new LastInput(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(lastInput);
    QCoreApplication::instance()->installEventFilter(new ReturnPressesButtons(QCoreApplication::instance()));
    QCoreApplication::instance()->installEventFilter(new ArrowsStayInRows(QCoreApplication::instance()));
    QCoreApplication::instance()->installEventFilter(new KeyboardStaysOnHide(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchKeyboard)

bool isKeyboardFocus(Qt::FocusReason reason)
{
    const bool byKey
        = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    return byKey && !lastInput.isNull() && lastInput->wasKeyboard();
}

std::optional<bool> keyboardWorksAfterFocus(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::MouseFocusReason:
        return isKeyboardFocus(reason);
    default:
        return std::nullopt;
    }
}

void drawFocusRing(QPainter &painter, const QPainterPath &shape, const SemanticColors &colors)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colors.blue, 2));
    painter.drawPath(shape);
    painter.restore();
}

void ringOutside(QWidget &target, QWidget &host, int outset, qreal radius, QWidget *frame)
{
    new OutsideRing(target, host, outset, radius, frame != nullptr ? *frame : target);
}

void orderTabStops(QWidget &screen, const QList<QWidget *> &sections)
{
    QList<QWidget *> current;
    QList<QList<QWidget *>> grouped(sections.size() + 1);
    for (QWidget *widget = screen.nextInFocusChain(); widget != &screen; widget = widget->nextInFocusChain()) {
        // A widget that hands its focus on follows its proxy, below.
        if ((widget->focusPolicy() & Qt::TabFocus) == 0 || widget->focusProxy() != nullptr
            || !screen.isAncestorOf(widget)) {
            continue;
        }
        current.append(widget);
        const auto section = std::find_if(sections.begin(), sections.end(),
            [widget](const QWidget *area) { return area == widget || area->isAncestorOf(widget); });
        grouped[section - sections.begin()].append(widget);
    }
    QList<QWidget *> ordered;
    for (const QList<QWidget *> &group : std::as_const(grouped)) {
        ordered += group;
    }
    if (ordered == current) {
        return;
    }
    for (qsizetype index = 1; index < ordered.size(); ++index) {
        QWidget::setTabOrder(ordered.at(index - 1), ordered.at(index));
    }
    // A box that hands its focus to a field inside it is a stop of its own to Qt, which leaves it behind when
    // the field moves; set again, Qt seats it right before the field.
    const QList<QWidget *> widgets = screen.findChildren<QWidget *>();
    for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
        QWidget *proxy = (*widget)->focusProxy();
        if (proxy != nullptr && (*widget)->isAncestorOf(proxy)) {
            (*widget)->setFocusProxy(nullptr);
            (*widget)->setFocusProxy(proxy);
        }
    }
}

void giveKeyboardTo(QWidget &place)
{
    // Tab would select the whole text of a field, which the next key would replace.
    place.setFocus(isTextField(place) ? Qt::OtherFocusReason : Qt::TabFocusReason);
}

void keepKeyboardOnHide(QWidget &part, std::function<QWidget *()> place)
{
    new KeyboardPlace(part, std::move(place));
}

void keepArrowsInRow(QWidget &row)
{
    row.setProperty(arrowRowProperty, true);
}

void focusFirstField(QWidget &area)
{
    const QString name = QString::fromLatin1(firstFieldFocusName);
    qDeleteAll(area.findChildren<QObject *>(name, Qt::FindDirectChildrenOnly));
    (new FirstFieldFocus(area))->start();
}

} // namespace kestrelune
