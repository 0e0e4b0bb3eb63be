#pragma once

#include "ui/EditorText.h"

#include <QTest>

Q_DECLARE_METATYPE(kestrelune::TextRange)
Q_DECLARE_METATYPE(QList<kestrelune::TextRange>)

namespace kestrelune {
// Lets a failed comparison show both ranges.
inline char *toString(const TextRange &range)
{
    return QTest::toString(QStringLiteral("(%1, %2)").arg(range.location).arg(range.length));
}
} // namespace kestrelune
