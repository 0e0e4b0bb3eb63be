#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace kestrelune::test {

// While it lives, the desktop's URL handler finds no program to open a file or folder with, as on a
// system that has none installed: the program search path names one empty folder. Programs the test
// needs are started before.
class NoDocumentLauncher {
public:
    NoDocumentLauncher()
        : m_path(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(m_empty.path()));
    }

    ~NoDocumentLauncher() { qputenv("PATH", m_path); }

    NoDocumentLauncher(const NoDocumentLauncher &) = delete;
    NoDocumentLauncher &operator=(const NoDocumentLauncher &) = delete;

private:
    QTemporaryDir m_empty;
    QByteArray m_path;
};

} // namespace kestrelune::test
