#pragma once

#include "ui/settings/SettingsComponents.h"

#include <QDialog>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kestrelune {

class Spinner;

// The emphasised capsule of the account sheets: blue, drawn at 0.55 opacity while disabled, and,
// while busy, a small turning arc in place of its title.
class SettingsSheetPrimaryButton : public SettingsScreenPillButton {
    Q_OBJECT

public:
    explicit SettingsSheetPrimaryButton(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] bool isBusy() const;
    void setBusy(bool busy);
    // The opacity the whole button is drawn at.
    [[nodiscard]] double drawnOpacity() const { return isEnabled() ? 1.0 : 0.55; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Spinner *m_spinner;
};

// The frame of the account sheets: a window-modal dialog 420 wide whose parts stand 22 apart inside a
// 20 margin. Escape and the window's close control ask the presenter to close it, as "Cancel" does,
// and only while the sheet is not busy: a sheet never dismisses itself.
class SettingsAccountSheetFrame : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 420;

    // What has the keys when the sheet opens: its first field, as a desktop user expects, or nothing,
    // for a sheet whose fields must not start edited.
    enum class OpeningFocus { firstField, none };

    SettingsAccountSheetFrame(std::function<void()> onClose, OpeningFocus openingFocus, QWidget *parent = nullptr);

    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Whether a request runs, during which the sheet cannot be left.
    [[nodiscard]] virtual bool isBusy() const = 0;
    // Takes the height the parts need at the sheet's width; after every change of what is shown.
    void fitHeight();
    // The column the parts go into.
    [[nodiscard]] QVBoxLayout *column() const { return m_column; }
    // The heading: the title (15, semibold) over the subtitle (13, secondary), 6 apart.
    QWidget *makeHeader(QLabel *&title, QLabel *&subtitle);
    // A label (13, primary) over its field, 6 apart; the field takes the whole width.
    static QWidget *makeLabelledField(const QString &label, QWidget *field, QWidget *parent);
    // Ends the column with "Cancel", which asks the presenter to close, and the primary action beside
    // it, both at the trailing edge. Gives the primary action.
    SettingsSheetPrimaryButton *addButtonRow(const QString &primaryTitle, SettingsScreenPillButton *&cancelButton);

    std::function<void()> m_onClose;

private:
    QVBoxLayout *m_column;
    QWidget *m_focusSink;
    OpeningFocus m_openingFocus;
    bool m_didShow = false;
};

} // namespace kestrelune
