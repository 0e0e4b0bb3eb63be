#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace kestrelune::test {

// Header fields as they crossed the wire: order and spelling are kept so tests can assert on
// exactly what a client sent, while lookups ignore case as HTTP requires.
class RawHeaders {
public:
    void append(QByteArray name, QByteArray value);

    // The first value of the field, or a null array when the field is absent.
    [[nodiscard]] QByteArray value(QByteArrayView name) const;
    [[nodiscard]] QList<QByteArray> values(QByteArrayView name) const;
    [[nodiscard]] bool contains(QByteArrayView name) const;
    [[nodiscard]] const QList<std::pair<QByteArray, QByteArray>> &entries() const { return m_entries; }

    bool operator==(const RawHeaders &) const = default;

private:
    QList<std::pair<QByteArray, QByteArray>> m_entries;
};

} // namespace kestrelune::test
