#pragma once

#include "settings/service/SettingsLanguage.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>

class QVBoxLayout;

namespace kestrelune {

class AuthTextField;

// What the language sheet shows and where it reports: the settings tab holds this state.
class SettingsLanguagePickerModel {
public:
    virtual ~SettingsLanguagePickerModel() = default;

    [[nodiscard]] virtual QString languageSearchText() const = 0;
    virtual void setLanguageSearchText(const QString &text) = 0;
    // The languages that match the search text.
    [[nodiscard]] virtual QList<SettingsLanguage> filteredLanguages() const = 0;
    // The code of the language the account uses now, which gets the check mark.
    [[nodiscard]] virtual QString currentLanguageCode() const = 0;
    [[nodiscard]] virtual bool isSavingLanguage() const = 0;
    virtual void selectLanguage(const SettingsLanguage &language) = 0;
    virtual void closeLanguagePicker() = 0;

protected:
    SettingsLanguagePickerModel() = default;
    SettingsLanguagePickerModel(const SettingsLanguagePickerModel &) = default;
    SettingsLanguagePickerModel &operator=(const SettingsLanguagePickerModel &) = default;
};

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
// languages that match it. The model holds the state; the sheet shows it and reports clicks. Escape and
// the close button close it through the model.
class SettingsLanguagePickerSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 420;
    static constexpr int listHeight = 300;

    SettingsLanguagePickerSheet(SettingsLanguagePickerModel &model, QWidget *parent);

    // Shows the model's current search result, check mark and saving state.
    void refresh();

    [[nodiscard]] AuthTextField *searchField() const { return m_searchField; }
    [[nodiscard]] QList<SettingsLanguageRow *> rows() const;
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsLanguagePickerModel &m_model;
    AuthTextField *m_searchField;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QAbstractButton *m_closeButton;
};

} // namespace kestrelune
