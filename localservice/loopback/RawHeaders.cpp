/*
 * Keeps header fields in one flat list in arrival order and looks them up by a linear,
 * case-insensitive scan, so a repeated field stays as separate entries.
 */
#include "RawHeaders.h"

namespace kestrelune::test {

void RawHeaders::append(QByteArray name, QByteArray value)
{
    m_entries.append({ std::move(name), std::move(value) });
}

// Stops at the first match: with two Set-Cookie fields this gives the earlier one, while values()
// gathers both in order.
QByteArray RawHeaders::value(QByteArrayView name) const
{
    for (const auto &[entryName, entryValue] : m_entries) {
        if (QByteArrayView(entryName).compare(name, Qt::CaseInsensitive) == 0) {
            return entryValue;
        }
    }
    return {};
}

QList<QByteArray> RawHeaders::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const auto &[entryName, entryValue] : m_entries) {
        if (QByteArrayView(entryName).compare(name, Qt::CaseInsensitive) == 0) {
            found.append(entryValue);
        }
    }
    return found;
}

bool RawHeaders::contains(QByteArrayView name) const
{
    for (const auto &entry : m_entries) {
        if (QByteArrayView(entry.first).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace kestrelune::test
