#pragma once

#include "ui/SemanticLabel.h"

#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace kestrelune {

class AuthViewModel;

// The information and error lines of the sign-in steps, information above error, 10 apart. Shows
// nothing while neither message holds a text; each line fades in and out.
class AuthMessageStack : public QWidget {
    Q_OBJECT

public:
    explicit AuthMessageStack(AuthViewModel &model, QWidget *parent = nullptr);

    // The texts on screen; a line that is fading out no longer counts.
    [[nodiscard]] std::optional<QString> shownInfo() const;
    [[nodiscard]] std::optional<QString> shownError() const;

private:
    struct Line {
        SemanticLabel *label;
        QGraphicsOpacityEffect *opacity;
        QPropertyAnimation *fade;
        bool shown = false;
    };

    Line makeLine(const QString &name, SemanticLabel::Role role);
    void showLine(Line &line, const std::optional<QString> &text);
    void updateVisibility();

    AuthViewModel &m_model;
    Line m_info;
    Line m_error;
};

} // namespace kestrelune
