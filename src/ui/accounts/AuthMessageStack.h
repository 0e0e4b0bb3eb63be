#pragma once

#include "ui/SemanticLabel.h"

#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace kestrelune {

class AuthLinkButton;
class AuthViewModel;

// The information and error lines of the sign-in steps, information above error, 10 apart. Shows
// nothing while neither message holds a text; each line fades in and out. Under an error that comes
// with a sign-in address no browser could be opened for, a link copies that address.
class AuthMessageStack : public QWidget {
    Q_OBJECT

public:
    explicit AuthMessageStack(AuthViewModel &model, QWidget *parent = nullptr);

    // The texts on screen; a line that is fading out no longer counts.
    [[nodiscard]] std::optional<QString> shownInfo() const;
    [[nodiscard]] std::optional<QString> shownError() const;

private:
    struct Line {
        QWidget *widget;
        QGraphicsOpacityEffect *opacity;
        QPropertyAnimation *fade;
        bool shown = false;
    };

    Line makeLine(QWidget *widget);
    SemanticLabel *makeLabel(const QString &name, SemanticLabel::Role role);
    void showText(Line &line, const std::optional<QString> &text);
    void fade(Line &line, bool shown);
    void showCopyLink();
    void copySignInURL();
    void updateVisibility();

    AuthViewModel &m_model;
    AuthLinkButton *m_copyButton;
    Line m_info;
    Line m_error;
    Line m_copy;
};

} // namespace kestrelune
