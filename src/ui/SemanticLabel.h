#pragma once

#include <QLabel>

namespace kestrelune {

// A label whose text colour is one of the semantic roles and follows the light or dark appearance.
class SemanticLabel : public QLabel {
    Q_OBJECT

public:
    enum class Role { label, secondaryLabel, red };

    SemanticLabel(const QString &text, Role role, QWidget *parent = nullptr);

    // A plain-text label (never read as rich text) in the font and role.
    [[nodiscard]] static SemanticLabel *plain(const QString &text, const QFont &font, Role role, QWidget *parent);

    [[nodiscard]] Role role() const { return m_role; }
    // The role's colour at a fraction of its own opacity, for text that recedes further.
    void setOpacity(double opacity);
    [[nodiscard]] QColor textColor() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    Role m_role;
    double m_opacity = 1.0;
};

} // namespace kestrelune
