#pragma once

#include "settings/service/SettingsLanguage.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>

class QVBoxLayout;

namespace kestrelune {

class AuthTextField;
class SettingsGeneralTab;

// One language of the picker: its name, and a check mark on the current language.
class SettingsLanguageRow : public QAbstractButton {
    Q_OBJECT

public:
    SettingsLanguageRow(SettingsLanguage language, bool isCurrent, bool showsDivider, QWidget *parent = nullptr);

    [[nodiscard]] const SettingsLanguage &language() const { return m_language; }
    [[nodiscard]] bool isCurrent() const { return m_isCurrent; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsLanguage m_language;
    bool m_isCurrent;
    bool m_showsDivider;
    bool m_isHovered = false;
};

// The sheet in which the transcription language is chosen: a search field over the list of
// languages that match it. The tab holds the state; the sheet shows it and reports clicks. Escape and
// the close button close it through the tab.
class SettingsLanguagePickerSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 420;
    static constexpr int listHeight = 300;

    SettingsLanguagePickerSheet(SettingsGeneralTab &tab, QWidget *parent);

    // Shows the tab's current search result, check mark and saving state.
    void refresh();

    [[nodiscard]] AuthTextField *searchField() const { return m_searchField; }
    [[nodiscard]] QList<SettingsLanguageRow *> rows() const;
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsGeneralTab &m_tab;
    AuthTextField *m_searchField;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QAbstractButton *m_closeButton;
};

} // namespace kestrelune
