#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kestrelune {

// The settings screen's text inputs that can hold the keyboard focus.
enum class SettingsScreenFocusedInput { accountName, accountAbout, rememberedNames };

// The settings screen's focus value: which of its inputs has the keyboard focus, if any. Fields join
// it; setting it focuses the field that stands for the value. Main thread.
class SettingsFocusState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] std::optional<SettingsScreenFocusedInput> value() const { return m_value; }
    // The value before the last change.
    [[nodiscard]] std::optional<SettingsScreenFocusedInput> previousValue() const { return m_previousValue; }
    void setValue(std::optional<SettingsScreenFocusedInput> value);

Q_SIGNALS:
    void valueChanged();

private:
    std::optional<SettingsScreenFocusedInput> m_value;
    std::optional<SettingsScreenFocusedInput> m_previousValue;
};

// A titled group of a settings page: the title (13, semibold) over its content, 12 apart, as wide as
// offered.
class SettingsScreenSection : public QWidget {
    Q_OBJECT

public:
    SettingsScreenSection(const QString &title, QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
};

// One setting: its title and optional one-line subtitle on the left, its control on the right.
class SettingsScreenRow : public QWidget {
    Q_OBJECT

public:
    SettingsScreenRow(
        const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, QWidget *parent = nullptr);

    // The subtitle's label, for rows whose subtitle changes; none for a row without one.
    [[nodiscard]] QLabel *subtitleLabel() const { return m_subtitle; }

private:
    QLabel *m_subtitle = nullptr;
};

// The card of a settings section: its rows stacked without spacing, stretched to the full width, on a
// rounded rectangle of the primary colour at 5 %. Its dividers are hairlines that start where its rows'
// texts start.
class SettingsScreenCard : public QWidget {
    Q_OBJECT

public:
    struct Shape {
        qreal cornerRadius = 16;
        // The leading inset of the card's rows, where each divider starts.
        int dividerInset = 18;
    };

    explicit SettingsScreenCard(QWidget *parent = nullptr);
    explicit SettingsScreenCard(Shape shape, QWidget *parent = nullptr);

    void add(QWidget *child);
    void addDivider();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Shape m_shape;
};

// A framed text input of the settings: one line that grows sideways, or several that grow downwards.
// The placeholder shows while the text is empty; the border is blue while the editor has the focus.
// Tab moves the focus on and the text never holds a tab. With a focus state and a value it joins the
// screen's focus.
class SettingsScreenTextField : public QWidget {
    Q_OBJECT

public:
    enum class Axis { horizontal, vertical };

    struct Options {
        QString placeholder;
        Axis axis = Axis::horizontal;
        SettingsFocusState *focusedInput = nullptr;
        std::optional<SettingsScreenFocusedInput> focusValue;
        // Lines a vertical field shows at least and at most.
        std::optional<std::pair<int, int>> lineLimit;
    };

    explicit SettingsScreenTextField(Options options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);
    [[nodiscard]] bool isFocused() const { return m_isFocused; }
    void setIsFocused(bool focused);
    // The editor inside the frame.
    [[nodiscard]] QWidget *editor() const;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followFocusState();

    Options m_options;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_lines = nullptr;
    bool m_isFocused = false;
};

// The settings' capsule buttons: the neutral grey one and the blue one for an emphasised action.
// Pressing changes only the fill's opacity.
class SettingsScreenPillButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Style { neutral, primary };

    SettingsScreenPillButton(const QString &title, Style style, QWidget *parent = nullptr);

    [[nodiscard]] Style style() const { return m_style; }
    [[nodiscard]] QSize sizeHint() const override;
    // The fill's opacity in the current look and press state.
    [[nodiscard]] double fillOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
};

// The round close control of the settings and their sheets: an "xmark" on a faint circle that
// darkens under the pointer and when pressed.
class SettingsSheetCloseButton : public QAbstractButton {
    Q_OBJECT

public:
    SettingsSheetCloseButton(int diameter, int glyphSize, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_glyphSize;
};

// Ends text editing when the user clicks anywhere in the host's window but a text input: calls
// clearFocus, then takes the focus from the window's focused widget. Left and right clicks alike;
// clicks in other windows (a sheet, an alert) are not its business. The click itself proceeds.
class SettingsFocusClearingMonitor : public QObject {
    Q_OBJECT

public:
    SettingsFocusClearingMonitor(QWidget *host, std::function<void()> clearFocus);
    ~SettingsFocusClearingMonitor() override;

    void setClearFocus(std::function<void()> clearFocus) { m_clearFocus = std::move(clearFocus); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_host;
    std::function<void()> m_clearFocus;
};

// Makes the widget remember whether its focus came from the keyboard (Tab, Backtab, a shortcut).
void trackKeyboardFocus(QWidget *widget);
// Whether the widget shows a focus ring: it has the focus, and the keyboard gave it. A click or the
// window's activation would otherwise leave rings on controls nobody chose.
[[nodiscard]] bool showsFocusRing(const QWidget &widget);

// The fill the settings use for selected and hovered rows and key caps: the label colour at 0.08.
[[nodiscard]] QColor settingsSecondaryFill(const QWidget &widget);

} // namespace kestrelune
