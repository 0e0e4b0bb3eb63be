#include "foundation/SystemLogWriter.h"

#include "platform/SharedLibrary.h"

#include <systemd/sd-journal.h>

#include <sys/uio.h>

#include <syslog.h>

#include <vector>

namespace kestrelune {
namespace journal {

// Opened with the first entry written, so that the journal's client library and what it brings do not
// load before the first window. The header's sd_journal_sendv is a macro that adds the caller's code
// location and calls the function below.
#define KESTRELUNE_JOURNAL_FUNCTIONS(function) function(sd_journal_sendv_with_location)
KESTRELUNE_SHARED_LIBRARY("libsystemd.so.0", KESTRELUNE_JOURNAL_FUNCTIONS)

} // namespace journal

namespace {

constexpr qsizetype maximumFieldNameLength = 64;

const QByteArray categoryFieldName = QByteArrayLiteral("CATEGORY");

// Fields journald or its readers interpret; a metadata key must not pose as one of them.
bool isReservedFieldName(const QByteArray &name)
{
    static const QList<QByteArray> reserved {
        QByteArrayLiteral("MESSAGE"),
        QByteArrayLiteral("MESSAGE_ID"),
        QByteArrayLiteral("PRIORITY"),
        QByteArrayLiteral("CODE_FILE"),
        QByteArrayLiteral("CODE_LINE"),
        QByteArrayLiteral("CODE_FUNC"),
        QByteArrayLiteral("ERRNO"),
        QByteArrayLiteral("INVOCATION_ID"),
        QByteArrayLiteral("USER_INVOCATION_ID"),
        QByteArrayLiteral("SYSLOG_FACILITY"),
        QByteArrayLiteral("SYSLOG_IDENTIFIER"),
        QByteArrayLiteral("SYSLOG_PID"),
        QByteArrayLiteral("SYSLOG_TIMESTAMP"),
        QByteArrayLiteral("SYSLOG_RAW"),
        QByteArrayLiteral("DOCUMENTATION"),
        QByteArrayLiteral("TID"),
        QByteArrayLiteral("UNIT"),
        QByteArrayLiteral("USER_UNIT"),
        categoryFieldName,
    };
    return reserved.contains(name) || name.startsWith("OBJECT_") || name.startsWith("COREDUMP_");
}

QByteArray field(const QByteArray &name, const QString &value)
{
    return name + '=' + value.toUtf8();
}

} // namespace

QByteArray JournaldLogWriter::fieldName(QStringView key)
{
    QByteArray name;
    name.reserve(key.size());
    for (const QChar character : key) {
        const char16_t unit = character.unicode();
        if (unit >= u'a' && unit <= u'z') {
            name.append(static_cast<char>(unit - u'a' + u'A'));
        } else if ((unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')) {
            name.append(static_cast<char>(unit));
        } else {
            name.append('_');
        }
    }
    qsizetype start = 0;
    while (start < name.size() && (name.at(start) == '_' || (name.at(start) >= '0' && name.at(start) <= '9'))) {
        ++start;
    }
    name.remove(0, start);
    if (name.isEmpty()) {
        return {};
    }
    if (isReservedFieldName(name)) {
        name.prepend("META_");
    }
    name.truncate(maximumFieldNameLength);
    return name;
}

QList<QByteArray> JournaldLogWriter::journalFields(const SystemLogRecord &record)
{
    QString message = record.line;
    // journald keeps one message per record; the file's line terminator would show as an empty line.
    if (message.endsWith(u'\n')) {
        message.chop(1);
    }
    QList<QByteArray> fields {
        field(QByteArrayLiteral("MESSAGE"), message),
        QByteArrayLiteral("PRIORITY=") + QByteArray::number(record.level == AppLogLevel::error ? LOG_ERR : LOG_INFO),
        field(QByteArrayLiteral("SYSLOG_IDENTIFIER"), record.subsystem),
        field(categoryFieldName, appLogCategoryText(record.category)),
    };
    for (auto pair = record.metadata.cbegin(); pair != record.metadata.cend(); ++pair) {
        const QByteArray name = fieldName(pair.key());
        if (!name.isEmpty()) {
            fields.append(field(name, pair.value()));
        }
    }
    return fields;
}

void JournaldLogWriter::write(const SystemLogRecord &record)
{
    const QList<QByteArray> fields = journalFields(record);
    std::vector<iovec> vectors;
    vectors.reserve(fields.size());
    for (const QByteArray &item : fields) {
        vectors.push_back(iovec { const_cast<char *>(item.constData()), static_cast<size_t>(item.size()) });
    }
    // Without a journal (containers, CI) this fails; the entry still reaches the day file.
    if (journal::library().isLoaded()) {
        journal::sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
    }
}

} // namespace kestrelune
