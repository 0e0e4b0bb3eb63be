#pragma once

#include "dictation/ShortcutSettingsStore.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kestrelune {

class NativeShortcutCaptureRecorder;

// One key of a shortcut as a cap: its visible text (the globe with "fn" for the fn key) on a rounded
// fill with a faint shadow, outlined in the accent colour while active.
class SettingsShortcutKeyCap : public QWidget {
    Q_OBJECT

public:
    SettingsShortcutKeyCap(QString label, bool isActive, QWidget *parent = nullptr);

    [[nodiscard]] const QString &label() const { return m_label; }
    [[nodiscard]] bool isActive() const { return m_isActive; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] bool isFn() const;

    QString m_label;
    bool m_isActive;
};

// What a row's key-caps button shows: "Press shortcut" while recording, else one cap per stored
// label, else "Record Shortcut".
class SettingsShortcutDisplay : public QWidget {
    Q_OBJECT

public:
    SettingsShortcutDisplay(const SavedShortcut &shortcut, bool isRecording, bool isActive, QWidget *parent = nullptr);

    // The caps shown; none while a text stands instead.
    [[nodiscard]] QList<SettingsShortcutKeyCap *> keyCaps() const { return m_keyCaps; }
    // The text shown instead of caps, if any.
    [[nodiscard]] std::optional<QString> message() const { return m_message; }

private:
    QList<SettingsShortcutKeyCap *> m_keyCaps;
    std::optional<QString> m_message;
};

// An entry of a row's shortcut menu: its symbol and title.
class SettingsShortcutMenuItem : public QAbstractButton {
    Q_OBJECT

public:
    SettingsShortcutMenuItem(const QString &title, QString systemImage, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_systemImage;
    bool m_isHovered = false;
};

// The rows of one shortcuts section on a rounded, faintly filled card, divided by hairlines that
// start 18 in from the leading edge.
class SettingsShortcutCard : public QWidget {
    Q_OBJECT

public:
    explicit SettingsShortcutCard(const QList<QWidget *> &rows, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_rows;
};

// One global shortcut: title and subtitle on the left, its key caps as a button on the right, and
// the row's error under both. The tab decides whether the row records; the row owns the recorder
// that captures the keys and the small menu of a changed shortcut ("Edit", "Restore default").
class SettingsShortcutRow : public QWidget {
    Q_OBJECT

public:
    struct Parameters {
        QString title;
        QString subtitle;
        SavedShortcut shortcut;
        std::optional<QString> errorMessage;
        bool isRecording = false;
        bool isDefaultShortcut = false;
        std::function<void()> onCancelRecording;
        std::function<void()> onEdit;
        std::function<void()> onRestoreDefault;
        std::function<void(const SavedShortcut &)> onShortcutChange;
        // The recorder's display; $DISPLAY's when absent.
        std::optional<QByteArray> displayName;
    };

    explicit SettingsShortcutRow(Parameters parameters, QWidget *parent = nullptr);
    ~SettingsShortcutRow() override;

    // The tab's decision; turning false ends the recorder's capture.
    void setIsRecording(bool recording);
    [[nodiscard]] bool isRecording() const { return m_parameters.isRecording; }
    // Shown under the row; none or "" shows no line.
    void setErrorMessage(const std::optional<QString> &message);
    [[nodiscard]] QAbstractButton *keyCapsButton() const { return m_keyCapsButton; }
    [[nodiscard]] SettingsShortcutDisplay *display() const { return m_display; }
    [[nodiscard]] NativeShortcutCaptureRecorder &recorder() const { return *m_recorder; }
    // The open menu, if any, and its two entries.
    [[nodiscard]] QWidget *shortcutMenu() const { return m_menu; }
    [[nodiscard]] bool isShowingShortcutMenu() const { return m_menu != nullptr && m_menu->isVisible(); }
    [[nodiscard]] QAbstractButton *editMenuItem() const { return m_editItem; }
    [[nodiscard]] QAbstractButton *restoreDefaultMenuItem() const { return m_restoreItem; }
    // The error shown under the row, if any.
    [[nodiscard]] std::optional<QString> errorMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keyCapsClicked();
    void showShortcutMenu();
    void closeShortcutMenu();
    void startRecorder();
    void rebuildDisplay();

    Parameters m_parameters;
    NativeShortcutCaptureRecorder *m_recorder;
    QAbstractButton *m_keyCapsButton;
    QHBoxLayout *m_keyCapsLayout;
    SettingsShortcutDisplay *m_display = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPointer<QFrame> m_menu;
    QAbstractButton *m_editItem = nullptr;
    QAbstractButton *m_restoreItem = nullptr;
};

} // namespace kestrelune
