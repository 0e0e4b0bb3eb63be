#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace kestrelune {

// One accepted address of the e-mail token input: the address at its full width and a small remove
// button. Marking it for removal draws an outline in the accent colour without changing its size.
class SettingsEmailTokenChip : public QWidget {
    Q_OBJECT

public:
    using RemoveAction = std::function<void()>;

    explicit SettingsEmailTokenChip(QString email, QWidget *parent = nullptr);

    [[nodiscard]] const QString &email() const { return m_email; }
    void setEmail(const QString &email);
    [[nodiscard]] bool isHighlighted() const { return m_isHighlighted; }
    void setHighlighted(bool highlighted);
    void setOnRemove(RemoveAction action);

    [[nodiscard]] QAbstractButton *removeButton() const { return m_removeButton; }
    [[nodiscard]] QColor fillColor() const;
    // The outline's colour: transparent while the chip is not marked.
    [[nodiscard]] QColor outlineColor() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] QFont emailFont() const;
    void measure();

    QString m_email;
    bool m_isHighlighted = false;
    // The address's advance, measured when the address or the font changes rather than at every layout.
    int m_emailWidth = 0;
    QAbstractButton *m_removeButton;
    RemoveAction m_onRemove;
};

} // namespace kestrelune
