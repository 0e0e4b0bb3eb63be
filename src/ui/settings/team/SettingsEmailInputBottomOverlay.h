#pragma once

#include "ui/settings/team/SettingsEmailSuggestionOverlay.h"

#include <QWidget>

namespace kestrelune {

class SemanticLabel;

// The hint panel that hangs under the e-mail token input while the user types: a heading that says
// whether the text is an address yet, and the suggestion row. Its square top edge tucks under the
// field; only its bottom corners are rounded.
class SettingsEmailInputBottomOverlay : public QWidget {
    Q_OBJECT

public:
    // 56 points of content plus the 4 that lie under the field's bottom edge.
    static constexpr int panelHeight = 60;
    static constexpr int tuckedUnder = 4;

    explicit SettingsEmailInputBottomOverlay(QWidget *parent = nullptr);

    [[nodiscard]] const SettingsEmailSuggestion &suggestion() const { return m_row->suggestion(); }
    void setSuggestion(const SettingsEmailSuggestion &suggestion);
    void setOnSelect(SettingsEmailSuggestionOverlay::SelectAction action);

    [[nodiscard]] QString heading() const;
    [[nodiscard]] SettingsEmailSuggestionOverlay *suggestionRow() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SemanticLabel *m_heading;
    SettingsEmailSuggestionOverlay *m_row;
};

} // namespace kestrelune
