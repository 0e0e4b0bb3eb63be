/*
 * Keeps typed preferences in memory and mirrors them to one JSON file in which every value carries
 * its type name. encode and decode are the two directions of that format and recurse through
 * arrays and dictionaries; load fills the map in the constructor, and write saves a snapshot of
 * it. set and remove change the map, mark it dirty and start a zero-length timer that ends in
 * synchronize. m_mutex guards the map and the dirty flag, m_writeMutex guards the disk write, and
 * where both are needed m_writeMutex is taken first.
 */
#include "foundation/UserDefaults.h"

#include "foundation/AppPaths.h"
#include "platform/files/OwnerOnlyFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcDefaults, "kestrelune.foundation.defaults")

const QString typeKey = QStringLiteral("type");
// These key and type names are the file format: changing one makes entries in existing files
// undecodable, and load would skip them.
const QString valueKey = QStringLiteral("value");
const QString stringType = QStringLiteral("string");
const QString integerType = QStringLiteral("integer");
const QString doubleType = QStringLiteral("double");
const QString boolType = QStringLiteral("bool");
const QString dataType = QStringLiteral("data");
const QString arrayType = QStringLiteral("array");
const QString dictionaryType = QStringLiteral("dictionary");

// JSON has no NaN or infinity; these stand for them inside a "double" entry.
const QString notANumber = QStringLiteral("nan");
const QString infinity = QStringLiteral("inf");
const QString negativeInfinity = QStringLiteral("-inf");

QJsonValue encodeReal(double real)
{
    if (std::isnan(real)) {
        return notANumber;
    }
    if (std::isinf(real)) {
        return real > 0 ? infinity : negativeInfinity;
    }
    return real;
}

// Reverses encodeReal. A payload that is neither a number nor one of the three special texts gives
// nullopt, so text such as "1.5" is refused rather than converted.
std::optional<double> decodeReal(const QJsonValue &value)
{
    if (value.isDouble()) {
        return value.toDouble();
    }
    const QString text = value.toString();
    if (text == notANumber) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == infinity) {
        return std::numeric_limits<double>::infinity();
    }
    if (text == negativeInfinity) {
        return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// toInteger() falls back to its default when the number is not a whole qint64; two different defaults
// agree only for a real integer.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // For 2.5 the two calls give 0 and 1, which differ, so it is refused; for 7 both give 7.
    const qint64 integer = value.toInteger(0);
    if (!value.isDouble() || integer != value.toInteger(1)) {
        return std::nullopt;
    }
    return integer;
}

// Declared ahead because encode and encodePayload call each other for nested values.
QJsonObject encode(const DefaultsValue &value);

// Each case dereferences the accessor's optional unchecked; that holds because kind() has just
// named the alternative that accessor returns. A new Kind needs a case here, in typeName and in
// decode.
QJsonValue encodePayload(const DefaultsValue &value)
{
    switch (value.kind()) {
    case DefaultsValue::Kind::string:
        return *value.string();
    case DefaultsValue::Kind::integer:
        return *value.integer();
    case DefaultsValue::Kind::real:
        return encodeReal(*value.doubleValue());
    case DefaultsValue::Kind::boolean:
        return *value.boolean();
    case DefaultsValue::Kind::data:
        // JSON text cannot hold raw bytes, and base64 is pure ASCII, so Latin-1 converts it
        // without loss in both directions.
        return QString::fromLatin1(value.data()->toBase64());
    case DefaultsValue::Kind::array: {
        QJsonArray elements;
        // Copied into a named local because array() returns a temporary optional; looping over its
        // content directly would read from a destroyed object. The dictionary case does the same.
        const auto array = *value.array();
        for (const auto &element : array) {
            elements.append(encode(element));
        }
        return elements;
    }
    case DefaultsValue::Kind::dictionary: {
        QJsonObject entries;
        const auto dictionary = *value.dictionary();
        for (auto entry = dictionary.cbegin(); entry != dictionary.cend(); ++entry) {
            entries.insert(entry.key(), encode(entry.value()));
        }
        return entries;
    }
    }
    Q_UNREACHABLE();
}

QString typeName(DefaultsValue::Kind kind)
{
    switch (kind) {
    case DefaultsValue::Kind::string:
        return stringType;
    case DefaultsValue::Kind::integer:
        return integerType;
    case DefaultsValue::Kind::real:
        return doubleType;
    case DefaultsValue::Kind::boolean:
        return boolType;
    case DefaultsValue::Kind::data:
        return dataType;
    case DefaultsValue::Kind::array:
        return arrayType;
    case DefaultsValue::Kind::dictionary:
        return dictionaryType;
    }
    Q_UNREACHABLE();
}

QJsonObject encode(const DefaultsValue &value)
{
    return QJsonObject { { typeKey, typeName(value.kind()) }, { valueKey, encodePayload(value) } };
}

// Both the type name and the JSON type of the payload must fit, otherwise the result is nullopt.
// An entry that is not an object becomes an empty object, matches no type name and falls through
// to the end.
std::optional<DefaultsValue> decode(const QJsonValue &entry)
{
    const QJsonObject object = entry.toObject();
    const QString type = object.value(typeKey).toString();
    const QJsonValue payload = object.value(valueKey);
    if (type == stringType && payload.isString()) {
        return payload.toString();
    }
    // The type tag, not the number, decides the kind: 3 tagged "integer" comes back as a qint64,
    // while 3 tagged "double" comes back as a double.
    if (type == integerType) {
        if (const auto integer = wholeNumber(payload)) {
            return *integer;
        }
        return std::nullopt;
    }
    if (type == doubleType) {
        if (const auto real = decodeReal(payload)) {
            return *real;
        }
        return std::nullopt;
    }
    if (type == boolType && payload.isBool()) {
        return payload.toBool();
    }
    if (type == dataType && payload.isString()) {
        // Strict decoding: one illegal character rejects the entry, where the default mode would
        // skip it and return altered bytes.
        const auto decoded = QByteArray::fromBase64Encoding(
            payload.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        return *decoded;
    }
    if (type == arrayType && payload.isArray()) {
        DefaultsValue::Array elements;
        for (const auto &element : payload.toArray()) {
            auto decoded = decode(element);
            // One bad element rejects the whole array, at any depth, so a caller never gets a
            // shortened list. Dictionaries follow the same rule, and load then skips the complete
            // top-level entry.
            if (!decoded) {
                return std::nullopt;
            }
            elements.append(std::move(*decoded));
        }
        return elements;
    }
    if (type == dictionaryType && payload.isObject()) {
        DefaultsValue::Dictionary entries;
        const QJsonObject payloadObject = payload.toObject();
        for (auto member = payloadObject.begin(); member != payloadObject.end(); ++member) {
            auto decoded = decode(member.value());
            if (!decoded) {
                return std::nullopt;
            }
            entries.insert(member.key(), *decoded);
        }
        return entries;
    }
    return std::nullopt;
}

} // namespace

// Matches the exact alternative and returns a copy; another kind gives nullopt, never a converted
// text.
std::optional<QString> DefaultsValue::string() const
{
    if (const auto *string = std::get_if<QString>(&m_value)) {
        return *string;
    }
    return std::nullopt;
}

std::optional<qint64> DefaultsValue::integer() const
{
    if (const auto *integer = std::get_if<qint64>(&m_value)) {
        return *integer;
    }
    if (const auto *real = std::get_if<double>(&m_value)) {
        // 2^63 is exact as a double; anything from there up does not fit.
        constexpr double limit = 9223372036854775808.0;
        // 3.0 gives 3 and 2.5 gives nullopt. NaN fails the first comparison because it equals
        // nothing, and infinity passes that one but fails the range. The range test must come
        // before the cast, which is undefined for a double that does not fit.
        if (std::trunc(*real) == *real && *real >= -limit && *real < limit) {
            return static_cast<qint64>(*real);
        }
    }
    return std::nullopt;
}

std::optional<double> DefaultsValue::doubleValue() const
{
    if (const auto *real = std::get_if<double>(&m_value)) {
        return *real;
    }
    if (const auto *integer = std::get_if<qint64>(&m_value)) {
        // Integers beyond 2^53 in magnitude may round to the nearest double here; integer()
        // returns them exactly.
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

std::optional<bool> DefaultsValue::boolean() const
{
    if (const auto *boolean = std::get_if<bool>(&m_value)) {
        return *boolean;
    }
    return std::nullopt;
}

std::optional<QByteArray> DefaultsValue::data() const
{
    if (const auto *data = std::get_if<QByteArray>(&m_value)) {
        return *data;
    }
    return std::nullopt;
}

std::optional<DefaultsValue::Array> DefaultsValue::array() const
{
    if (const auto *array = std::get_if<Array>(&m_value)) {
        return *array;
    }
    return std::nullopt;
}

std::optional<DefaultsValue::Dictionary> DefaultsValue::dictionary() const
{
    if (const auto *dictionary = std::get_if<Dictionary>(&m_value)) {
        return *dictionary;
    }
    return std::nullopt;
}

UserDefaults::UserDefaults(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_writeTimer(this)
{
    // With a zero interval the timer fires when control returns to the event loop, so ten set()
    // calls in one slot lead to a single write.
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(0);
    connect(&m_writeTimer, &QTimer::timeout, this, &UserDefaults::synchronize);
    // Without an application object there is no aboutToQuit to connect to; pending changes then
    // depend on the timer, an explicit synchronize() or the destructor.
    if (const auto *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &UserDefaults::synchronize);
    }
    load();
}

UserDefaults::UserDefaults(const AppPaths &paths, QObject *parent)
    : UserDefaults(paths.userDefaultsFile(), parent)
{
}

// Destroying the timer drops a write still waiting on it, so pending changes are written here. A
// failure at this point has no later retry.
UserDefaults::~UserDefaults()
{
    synchronize();
}

std::optional<DefaultsValue> UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.cend()) {
        return std::nullopt;
    }
    // The copy is made while the lock is still held, so the caller's value stays valid when
    // another thread changes the map.
    return *found;
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    // value() takes and releases the lock, and the kind check then runs on the private copy. The
    // other typed getters work alike: a missing key and a value of another kind both give nullopt.
    const auto stored = value(key);
    return stored ? stored->string() : std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->integer() : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->doubleValue() : std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->boolean() : std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->data() : std::nullopt;
}

std::optional<DefaultsValue::Array> UserDefaults::array(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->array() : std::nullopt;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::dictionary(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->dictionary() : std::nullopt;
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

void UserDefaults::set(const QString &key, DefaultsValue value)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_values.constFind(key);
        // Equality includes the kind: the integer 3 over a stored 3.0 counts as a change, because
        // the variants hold different alternatives.
        if (found != m_values.cend() && *found == value) {
            return;
        }
        m_values.insert(key, value);
        m_dirty = true;
    }
    // Outside the lock on purpose: m_mutex is not recursive, so a slot on changed() that calls
    // value() or set() directly would deadlock if it were still held.
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_values.remove(key) == 0) {
            return;
        }
        m_dirty = true;
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

// Takes a snapshot under m_mutex and writes it with that lock released, so readers and writers of
// the map do not wait for the disk. With nothing pending it reports success without touching the
// file.
bool UserDefaults::synchronize()
{
    // Held across snapshot and write, so a later snapshot is never overwritten by an earlier one.
    QMutexLocker writeLock(&m_writeMutex);
    QMap<QString, DefaultsValue> snapshot;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_dirty) {
            return true;
        }
        snapshot = m_values;
        // Cleared together with the snapshot, not after the write: a set() made while the file is
        // being written marks the map dirty again and is not lost.
        m_dirty = false;
    }
    if (write(snapshot)) {
        return true;
    }
    // The snapshot did not reach the disk, so the flag goes back up. No new timer is started here;
    // the next change or call makes the next attempt.
    QMutexLocker lock(&m_mutex);
    m_dirty = true;
    return false;
}

void UserDefaults::scheduleWrite()
{
    // A QTimer may only be started from its own thread. invokeMethod runs the lambda at once on
    // the owner's thread and queues it there from any other; starting a running timer just
    // restarts it, which merges the requests.
    QMetaObject::invokeMethod(this, [this] { m_writeTimer.start(); });
}

bool UserDefaults::write(const QMap<QString, DefaultsValue> &values) const
{
    QJsonObject document;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        document.insert(entry.key(), encode(entry.value()));
    }
    // The cached account record lives here too: the folder and the file are kept to their owner.
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // The folder has to exist first, since QSaveFile does not create missing parent folders.
    if (!ownerOnly::makeFolder(folder)) {
        qCWarning(lcDefaults) << "Could not write the user defaults to" << m_filePath << ": the folder" << folder
                              << "could not be created";
        return false;
    }
    QSaveFile file(m_filePath);
    // The order matters: permissions are narrowed before any content goes in, and commit() comes
    // last because it swaps the finished temporary file into place. If a step fails, the chain
    // stops, the temporary file is discarded and the previous file remains.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly::filePermissions)
        || file.write(QJsonDocument(document).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        qCWarning(lcDefaults) << "Could not write the user defaults to" << m_filePath << ":" << file.errorString();
        return false;
    }
    return true;
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    // No file yet is the normal first start: the store is empty, and nothing is logged or put
    // aside.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDefaults) << "Could not read the user defaults" << m_filePath << ":" << file.errorString();
        // Moved away even though it cannot be opened, because the next write would otherwise
        // replace it. Renaming depends on rights to the folder, not on reading the file.
        keepAside(true);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Closed before keepAside works on the same path, as some platforms refuse to rename an open
    // file.
    file.close();
    // Valid JSON with another top level, such as an array, is treated as corrupt too, and so is an
    // empty file.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcDefaults) << "The user defaults file" << m_filePath << "is corrupt; starting empty";
        keepAside(true);
        return;
    }
    const QJsonObject entries = document.object();
    bool skipped = false;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (auto decoded = decode(entry.value())) {
            // Inserted directly, without set(): loading is no change, so nothing is marked dirty
            // and no signal is sent.
            m_values.insert(entry.key(), *decoded);
        } else {
            qCWarning(lcDefaults) << "Skipping the unreadable user defaults entry" << entry.key();
            skipped = true;
        }
    }
    if (skipped) {
        // The next write drops the skipped entries, so their only copy goes aside first.
        keepAside(false);
    }
}

void UserDefaults::keepAside(bool moveOriginal) const
{
    const QString base = m_filePath + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString target = base;
    // QFile's rename and copy refuse an existing target, so a free name is sought: the plain time
    // stamp first, then the same with "-1", "-2" and so on.
    for (int attempt = 1; QFile::exists(target); ++attempt) {
        target = base + u'-' + QString::number(attempt);
    }
    // An unusable file is moved, leaving the path free; a partly readable one is copied, so the
    // original stays in place until the next write. A failure is only logged, and loading goes on.
    const bool kept = moveOriginal ? QFile::rename(m_filePath, target) : QFile::copy(m_filePath, target);
    if (kept) {
        qCWarning(lcDefaults) << "Kept the unreadable user defaults as" << target;
    } else {
        qCWarning(lcDefaults) << "Could not keep the unreadable user defaults aside as" << target;
    }
}

} // namespace kestrelune
