#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <concepts>
#include <optional>
#include <type_traits>
#include <variant>

namespace kestrelune {

class AppPaths;

// One stored preference. The kinds are kept apart: a text never reads back as data or as a number,
// a Boolean never as a number. The two number kinds read as each other where the value fits: an
// integer as a double, a double with no fraction as an integer.
class DefaultsValue {
public:
    using Array = QList<DefaultsValue>;
    using Dictionary = QMap<QString, DefaultsValue>;
    enum class Kind { string, integer, real, boolean, data, array, dictionary };

    DefaultsValue(QString string)
        : m_value(std::move(string))
    {
    }
    // A character pointer would otherwise silently become a Boolean.
    DefaultsValue(const char *) = delete;
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) DefaultsValue(Integer integer)
        : m_value(static_cast<qint64>(integer))
    {
    }
    template <std::floating_point Real>
    DefaultsValue(Real real)
        : m_value(static_cast<double>(real))
    {
    }
    template <std::same_as<bool> Boolean>
    DefaultsValue(Boolean boolean)
        : m_value(boolean)
    {
    }
    DefaultsValue(QByteArray data)
        : m_value(std::move(data))
    {
    }
    DefaultsValue(Array array)
        : m_value(std::move(array))
    {
    }
    DefaultsValue(Dictionary dictionary)
        : m_value(std::move(dictionary))
    {
    }

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] std::optional<QString> string() const;
    [[nodiscard]] std::optional<qint64> integer() const;
    [[nodiscard]] std::optional<double> doubleValue() const;
    [[nodiscard]] std::optional<bool> boolean() const;
    [[nodiscard]] std::optional<QByteArray> data() const;
    [[nodiscard]] std::optional<Array> array() const;
    [[nodiscard]] std::optional<Dictionary> dictionary() const;

    bool operator==(const DefaultsValue &) const = default;

private:
    // Same order as Kind.
    std::variant<QString, qint64, double, bool, QByteArray, Array, Dictionary> m_value;
};

namespace detail {
template <typename T, typename... Kinds>
concept OneOf = (std::same_as<T, Kinds> || ...);
} // namespace detail

// The kinds a preference can have, as C++ types.
template <typename T>
concept DefaultsKind
    = detail::OneOf<T, QString, qint64, double, bool, QByteArray, DefaultsValue::Array, DefaultsValue::Dictionary>;

// A key name together with the kind of value stored under it, so callers cannot read or write another
// kind. The fixed keys are listed in DefaultsKeys.h.
template <DefaultsKind T> struct DefaultsKey {
    QStringView name;
};

// The typed key-value store of the user's preferences, kept in one JSON file (key -> {"type", "value"},
// data as base64). Changes are written atomically, coalesced to one write per pass of the owning
// thread's event loop; synchronize() writes at once, and so do the destructor and the application's
// aboutToQuit. A file that cannot be read or parsed is renamed aside (suffix ".corrupt-<time>") and the
// store starts empty; entries that cannot be read are skipped after a copy of the file is put aside.
// Every member may be called from any thread; changed() is emitted on the thread that made the change.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    explicit UserDefaults(QString filePath, QObject *parent = nullptr);
    explicit UserDefaults(const AppPaths &paths, QObject *parent = nullptr);
    ~UserDefaults() override;

    [[nodiscard]] QString filePath() const { return m_filePath; }

    [[nodiscard]] std::optional<DefaultsValue> value(const QString &key) const;
    [[nodiscard]] std::optional<QString> string(const QString &key) const;
    [[nodiscard]] std::optional<qint64> integer(const QString &key) const;
    [[nodiscard]] std::optional<double> doubleValue(const QString &key) const;
    [[nodiscard]] std::optional<bool> boolean(const QString &key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString &key) const;
    [[nodiscard]] std::optional<DefaultsValue::Array> array(const QString &key) const;
    [[nodiscard]] std::optional<DefaultsValue::Dictionary> dictionary(const QString &key) const;
    [[nodiscard]] bool contains(const QString &key) const;
    [[nodiscard]] QStringList keys() const;

    void set(const QString &key, DefaultsValue value);
    void remove(const QString &key);

    // The same, through a typed key: a value of another kind under its name reads as nothing.
    template <DefaultsKind T> [[nodiscard]] std::optional<T> get(DefaultsKey<T> key) const
    {
        const QString name = key.name.toString();
        if constexpr (std::same_as<T, QString>) {
            return string(name);
        } else if constexpr (std::same_as<T, qint64>) {
            return integer(name);
        } else if constexpr (std::same_as<T, double>) {
            return doubleValue(name);
        } else if constexpr (std::same_as<T, bool>) {
            return boolean(name);
        } else if constexpr (std::same_as<T, QByteArray>) {
            return data(name);
        } else if constexpr (std::same_as<T, DefaultsValue::Array>) {
            return array(name);
        } else {
            return dictionary(name);
        }
    }
    template <DefaultsKind T> [[nodiscard]] bool contains(DefaultsKey<T> key) const
    {
        return contains(key.name.toString());
    }
    template <DefaultsKind T> void set(DefaultsKey<T> key, std::type_identity_t<T> value)
    {
        set(key.name.toString(), DefaultsValue(std::move(value)));
    }
    template <DefaultsKind T> void remove(DefaultsKey<T> key) { remove(key.name.toString()); }

    // Writes pending changes now. False when the file could not be written; the changes stay pending
    // and the next change or call tries again.
    bool synchronize();

Q_SIGNALS:
    // Only for real changes: storing an equal value or removing a missing key says nothing.
    void changed(const QString &key);

private:
    void load();
    void keepAside(bool moveOriginal) const;
    void scheduleWrite();
    [[nodiscard]] bool write(const QMap<QString, DefaultsValue> &values) const;

    const QString m_filePath;
    mutable QMutex m_mutex;
    QMap<QString, DefaultsValue> m_values;
    bool m_dirty = false;
    QMutex m_writeMutex;
    QTimer m_writeTimer;
};

} // namespace kestrelune
