#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kestrelune::test {

// The path of a file in the data folder beside the running test's sources. ctest names the folder in
// the environment rather than the compiler in a define, so the compiled tests are the same whichever
// checkout they are built from, and a shared compiler cache serves every clone.
[[nodiscard]] inline QString testDataPath(const QString &name)
{
    const QString folder = qEnvironmentVariable("KESTRELUNE_TEST_DATA_DIR");
    if (folder.isEmpty()) {
        qFatal("KESTRELUNE_TEST_DATA_DIR is not set: run the tests through ctest");
    }
    return folder + u'/' + name;
}

} // namespace kestrelune::test
