#pragma once

#include <QString>

namespace kestrelune::test {

// The user-facing texts of the two kinds of decoding failure.
inline const QString missing = QStringLiteral("The data couldn\u2019t be read because it is missing.");
inline const QString wrongFormat
    = QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");

} // namespace kestrelune::test
