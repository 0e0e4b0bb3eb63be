#pragma once

#include "foundation/AppLogEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kestrelune {

// What the logger hands to the system log for one entry: the whole formatted line plus the parts a
// structured log keeps as fields of their own. The metadata is already redacted.
struct SystemLogRecord {
    QString subsystem;
    AppLogCategory category = AppLogCategory::appUpdate;
    AppLogLevel level = AppLogLevel::info;
    QString line;
    AppLogMetadata metadata;

    bool operator==(const SystemLogRecord &) const = default;
};

// The system-log output of the logger; tests put a recording sink here.
class SystemLogWriter {
public:
    virtual ~SystemLogWriter() = default;
    // Called on the logger's worker only; reports nothing, as a system log that is absent or full
    // must never hold up the file output that follows.
    virtual void write(const SystemLogRecord &record) = 0;
};

// journald's native protocol through libsystemd: one SYSLOG_IDENTIFIER, the category as a field and
// each metadata key as a field of its own.
class JournaldLogWriter final : public SystemLogWriter {
public:
    void write(const SystemLogRecord &record) override;

    // The "NAME=value" fields sent for one record, in the order they are sent.
    [[nodiscard]] static QList<QByteArray> journalFields(const SystemLogRecord &record);
    // A metadata key as a journald field name: A-Z, 0-9 and "_" only, not starting with a digit or
    // "_", at most 64 characters; names journald gives a meaning of its own get the prefix "META_".
    // Empty when nothing usable remains.
    [[nodiscard]] static QByteArray fieldName(QStringView key);
};

} // namespace kestrelune
