#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace kestrelune {

// A single-line text input in a rounded frame. It keeps none of the caller's state: the caller sets
// the text and the flags and listens to textEdited, which reports every edit at once.
class AuthTextField : public QWidget {
    Q_OBJECT

public:
    using SubmitAction = std::function<void()>;

    // The title is the placeholder shown while the field is empty.
    explicit AuthTextField(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;
    // Changes the shown text without reporting an edit; the same text leaves the cursor alone.
    void setText(const QString &text);

    // Not editable, not focusable, text in the placeholder colour.
    [[nodiscard]] bool isDisabled() const { return m_isDisabled; }
    void setIsDisabled(bool disabled);
    [[nodiscard]] bool showsBackground() const { return m_showsBackground; }
    void setShowsBackground(bool shows);
    // The caller's focus flag: only colours the border.
    [[nodiscard]] bool isFocused() const { return m_isFocused; }
    void setIsFocused(bool focused);
    // Run on Return; without one Return does nothing.
    void setOnSubmit(SubmitAction action);

    [[nodiscard]] QLineEdit *editor() const { return m_editor; }

    [[nodiscard]] QColor textColor() const;
    [[nodiscard]] std::optional<QColor> fillColor() const;
    [[nodiscard]] QColor borderColor() const;

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    QLineEdit *m_editor;
    bool m_isDisabled = false;
    bool m_showsBackground = true;
    bool m_isFocused = false;
    SubmitAction m_onSubmit;
};

} // namespace kestrelune
