#pragma once

#include <QWidget>

namespace kestrelune {

// Groups content whose glass shapes should blend together. The desktop has no glass material, so the
// content is shown exactly as it would be without the wrapper and the spacing is only kept.
class GlassContainerWrapper : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of the content.
    GlassContainerWrapper(qreal spacing, QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    [[nodiscard]] QWidget *content() const { return m_content; }

private:
    qreal m_spacing;
    QWidget *m_content;
};

} // namespace kestrelune
