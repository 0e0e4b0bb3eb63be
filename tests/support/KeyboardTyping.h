#pragma once

#include <QString>
#include <QTest>
#include <QWindow>

namespace kestrelune::test {

// Types the text into the window as a person would: each key goes where the window's keyboard focus is,
// not to a widget the test names. Latin-1 text only.
inline void typeInWindow(QWindow *window, const QString &text)
{
    for (const QChar character : text) {
        QTest::keyClick(window, character.toLatin1());
    }
}

} // namespace kestrelune::test
