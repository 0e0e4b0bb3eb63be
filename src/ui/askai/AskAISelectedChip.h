#pragma once

#include "ui/askai/AskAIActiveChip.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace kestrelune {

// One active choice under the composer: its symbol and title in blue inside an outlined capsule,
// with a round close button that resets the choice.
class AskAISelectedChip : public QWidget {
    Q_OBJECT

public:
    AskAISelectedChip(const QString &title, std::optional<QString> iconName, std::function<void()> onClose,
        QWidget *parent = nullptr);

    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const std::optional<QString> &iconName() const { return m_iconName; }
    [[nodiscard]] QAbstractButton *closeButton() const { return m_closeButton; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_title;
    std::optional<QString> m_iconName;
    QAbstractButton *m_closeButton;
};

// The row of active chips, in the order of `askAIActiveChips`, each closing its own choice. Call
// `refresh` when a choice changed from outside.
class AskAIActiveChipRow : public QWidget {
    Q_OBJECT

public:
    explicit AskAIActiveChipRow(AskAIChoiceBindings choices, QWidget *parent = nullptr);

    void refresh();
    [[nodiscard]] const QList<AskAIActiveChip> &chips() const { return m_chips; }

Q_SIGNALS:
    // After a chip's close button reset its choice.
    void chipRemoved(const QString &chipId);

private:
    AskAIChoiceBindings m_choices;
    QList<AskAIActiveChip> m_chips;
    QHBoxLayout *m_layout;
};

} // namespace kestrelune
