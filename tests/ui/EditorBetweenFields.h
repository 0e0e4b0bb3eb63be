#pragma once

#include "ui/EditorTextView.h"

#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrelune::test {

// A shown window with an editor between two one-line fields named "before" and "after", the editor's text
// view holding the focus with its caret placed: where Tab and Shift+Tab take the focus shows as the name
// of what has it, "editor" for the text view itself.
class EditorBetweenFields {
public:
    EditorBetweenFields()
        : m_column(new QVBoxLayout(&window))
    {
        addField(QStringLiteral("before"));
    }

    // Puts the editor, made with `window` as its parent, between the fields and shows them; false when the
    // window did not show.
    [[nodiscard]] bool show(QWidget &editor, EditorTextView &textView, int caret)
    {
        m_column->addWidget(&editor);
        addField(QStringLiteral("after"));
        textView.setObjectName(QStringLiteral("editor"));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        textView.setFocus();
        textView.setSelectedRange({ caret, 0 });
        return true;
    }

    [[nodiscard]] QString focused() const
    {
        return window.focusWidget() != nullptr ? window.focusWidget()->objectName() : QString();
    }

    QWidget window;

private:
    void addField(const QString &name)
    {
        auto *field = new QLineEdit(&window);
        field->setObjectName(name);
        m_column->addWidget(field);
    }

    QVBoxLayout *m_column;
};

} // namespace kestrelune::test
