#pragma once

#include <QWidget>

namespace kestrelune {

class SemanticLabel;
class SymbolImage;

// The top of every sign-in step: the logo, a title in the display font and a subtitle.
class AuthHeroHeader : public QWidget {
    Q_OBJECT

public:
    AuthHeroHeader(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;
    void setSubtitle(const QString &subtitle);

private:
    SemanticLabel *m_title;
    SemanticLabel *m_subtitle;
};

} // namespace kestrelune
