#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace kestrelune {

// The path spelled as the file system stores it (the same bytes Qt's own file calls would use), for
// the std::filesystem calls that report errors without throwing.
[[nodiscard]] inline std::filesystem::path fileSystemPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace kestrelune
