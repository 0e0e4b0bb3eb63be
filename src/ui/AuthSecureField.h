#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace kestrelune {

// A single-line password input in a rounded frame with an accessory of the caller's choosing at its
// trailing end. Like AuthTextField it keeps none of the caller's state.
class AuthSecureField : public QWidget {
    Q_OBJECT

public:
    using SubmitAction = std::function<void()>;

    // Takes ownership of the trailing accessory; none leaves the space empty. The accessory keeps its
    // own enabled state: disabling the field does not reach it.
    AuthSecureField(const QString &title, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;
    void setText(const QString &text);

    // Characters hidden while secure; switching keeps the text.
    [[nodiscard]] bool isSecure() const;
    void setIsSecure(bool secure);
    [[nodiscard]] bool isDisabled() const { return m_isDisabled; }
    void setIsDisabled(bool disabled);
    [[nodiscard]] bool showsBackground() const { return m_showsBackground; }
    void setShowsBackground(bool shows);
    void setOnSubmit(SubmitAction action);

    [[nodiscard]] QLineEdit *editor() const { return m_editor; }
    [[nodiscard]] QWidget *trailing() const { return m_trailing; }

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeTrailing();
    void applyColors();

    QLineEdit *m_editor;
    QWidget *m_trailing;
    bool m_isDisabled = false;
    bool m_showsBackground = true;
    SubmitAction m_onSubmit;
};

} // namespace kestrelune
