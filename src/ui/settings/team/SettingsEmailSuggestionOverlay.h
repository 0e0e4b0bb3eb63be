#pragma once

#include <QAbstractButton>

#include <functional>

namespace kestrelune {

class Spinner;

// What the hint panel and its suggestion row show: the typed text trimmed, whether it is an address,
// whether its check runs, and the message of the last failed addition.
struct SettingsEmailSuggestion {
    QString email;
    bool isValidEmail = false;
    bool isCheckingInvite = false;
    QString errorMessage;

    bool operator==(const SettingsEmailSuggestion &) const = default;
};

// The one row of the hint panel: the typed address with a symbol saying whether it is one, and at the
// trailing end a spinner while it is checked or the reason it was refused. A click adds the address,
// but only a valid one whose check is not running.
class SettingsEmailSuggestionOverlay : public QAbstractButton {
    Q_OBJECT

public:
    using SelectAction = std::function<void()>;

    explicit SettingsEmailSuggestionOverlay(QWidget *parent = nullptr);

    [[nodiscard]] const SettingsEmailSuggestion &suggestion() const { return m_suggestion; }
    void setSuggestion(const SettingsEmailSuggestion &suggestion);
    void setOnSelect(SelectAction action);

    // "person.crop.circle" for an address, "envelope" for text that is not one yet.
    [[nodiscard]] QString symbolName() const;
    [[nodiscard]] bool showsSpinner() const;
    [[nodiscard]] bool showsErrorMessage() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsEmailSuggestion m_suggestion;
    SelectAction m_onSelect;
    Spinner *m_spinner;
};

} // namespace kestrelune
