#pragma once

#include <QHashFunctions>

#include <cstddef>
#include <optional>
#include <type_traits>

namespace kestrelune {

// Feeds a record's fields, in declaration order, into one hash: an optional as a presence marker followed
// by its value, a list as its length followed by its elements, so that equal records hash alike.
class RecordHasher {
public:
    explicit RecordHasher(std::size_t seed)
        : m_hash(seed)
    {
    }

    template <typename T> RecordHasher &add(const T &value)
    {
        if constexpr (requires {
                          value.has_value();
                          *value;
                      }) {
            add(value.has_value());
            if (value) {
                add(*value);
            }
        } else if constexpr (requires {
                                 value.size();
                                 value.begin();
                             }
            && !std::is_same_v<T, QString> && !std::is_same_v<T, QByteArray>) {
            add(static_cast<qsizetype>(value.size()));
            for (const auto &element : value) {
                add(element);
            }
        } else if constexpr (std::is_enum_v<T>) {
            add(static_cast<std::underlying_type_t<T>>(value));
        } else {
            using ::qHash;
            combine(qHash(value, 0));
        }
        return *this;
    }

    [[nodiscard]] std::size_t result() const { return m_hash; }

private:
    void combine(std::size_t value) { m_hash ^= value + 0x9e3779b97f4a7c15ULL + (m_hash << 6) + (m_hash >> 2); }

    std::size_t m_hash;
};

} // namespace kestrelune
