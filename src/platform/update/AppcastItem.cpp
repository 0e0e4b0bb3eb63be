/*
 * Reads an update feed into a list of releases and picks the one to offer. parseAppcast() walks
 * the XML once, front to back, and hands its reader to readItem() for each entry, which has to
 * leave it at that entry's end. newestUpdate() then ranks the entries through compareVersions(),
 * which cuts versions into parts and compares them pair by pair. The signature is decoded and
 * carried along here, not verified.
 */
#include "platform/update/AppcastItem.h"

#include "platform/update/UpdateError.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Version text split into runs of digits and runs of anything else, separators dropped.
QList<QStringView> versionParts(QStringView version)
{
    QList<QStringView> parts;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        // Empty runs are dropped, so "1..2" splits like "1.2".
        if (end > start) {
            parts.append(version.sliced(start, end - start));
        }
    };
    for (qsizetype index = 0; index < version.size(); ++index) {
        const QChar character = version[index];
        // A run also ends where digits meet other characters: "1.10b2" gives 1, 10, b and 2.
        // Testing index > start keeps a run's first character from being compared with the
        // separator before it.
        if (character == u'.' || character == u'-' || character == u'_' || character == u'+') {
            flush(index);
            start = index + 1;
        } else if (index > start && character.isDigit() != version[index - 1].isDigit()) {
            flush(index);
            start = index;
        }
    }
    flush(version.size());
    return parts;
}

bool isNumber(QStringView part)
{
    return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
}

// Compares the digits as text, so a number of any length cannot overflow. Leading zeros go first,
// except a last digit ("007" becomes "7", "000" becomes "0"); then the longer number is the
// larger, as 10 is against 9, and equal lengths compare digit by digit.
int compareNumbers(QStringView left, QStringView right)
{
    while (left.size() > 1 && left.front() == u'0') {
        left = left.sliced(1);
    }
    while (right.size() > 1 && right.front() == u'0') {
        right = right.sliced(1);
    }
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return left.compare(right);
}

// Expects the reader on the item's start tag. Each branch must consume its child element to the
// end tag, or the loop would step into that child or stop at its end instead of the item's.
AppcastItem readItem(QXmlStreamReader &reader)
{
    AppcastItem item;
    while (reader.readNextStartElement()) {
        const bool ours = reader.namespaceUri() == AppcastItem::feedNamespace;
        const QStringView name = reader.name();
        if (ours && name == u"version") {
            item.version = reader.readElementText().trimmed();
        } else if (ours && name == u"displayVersion") {
            item.displayVersion = reader.readElementText().trimmed();
        } else if (ours && name == u"informationOnly") {
            item.informationOnly = true;
            reader.skipCurrentElement();
        } else if (!ours && name == u"link") {
            item.infoURL = QUrl(reader.readElementText().trimmed(), QUrl::StrictMode);
        } else if (!ours && name == u"enclosure") {
            const QXmlStreamAttributes attributes = reader.attributes();
            item.downloadURL = QUrl(attributes.value("url"_L1).toString(), QUrl::StrictMode);
            bool valid = false;
            const qint64 length = attributes.value("length"_L1).toLongLong(&valid);
            // A missing, malformed or non-positive length leaves the field unset without dropping
            // the item.
            if (valid && length > 0) {
                item.length = length;
            }
            // A missing attribute gives an empty signature, for which parseAppcast() drops the
            // item unless it is information only.
            item.signature = QByteArray::fromBase64(
                attributes.value(AppcastItem::feedNamespace.toString(), u"signature"_s).toLatin1());
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (item.displayVersion.isEmpty()) {
        item.displayVersion = item.version;
    }
    return item;
}

} // namespace

QList<AppcastItem> parseAppcast(const QByteArray &feed)
{
    QXmlStreamReader reader(feed);
    QList<AppcastItem> items;
    if (!reader.readNextStartElement() || reader.name() != u"rss") {
        throw UpdateError(UpdateError::Kind::invalidFeed, u"not an RSS document"_s);
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != u"channel") {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() != u"item") {
                reader.skipCurrentElement();
                continue;
            }
            AppcastItem item = readItem(reader);
            const bool installable = item.downloadURL.isValid() && !item.signature.isEmpty();
            if (!item.version.isEmpty() && (item.informationOnly || installable)) {
                items.append(std::move(item));
            }
        }
    }
    // A parse error ends the loops above just as the end of the feed does, so only this test tells
    // them apart. Items already read from a broken feed are discarded.
    if (reader.hasError()) {
        throw UpdateError(UpdateError::Kind::invalidFeed, reader.errorString());
    }
    return items;
}

int compareVersions(QStringView left, QStringView right)
{
    const QList<QStringView> leftParts = versionParts(left);
    const QList<QStringView> rightParts = versionParts(right);
    const qsizetype count = std::max(leftParts.size(), rightParts.size());
    for (qsizetype index = 0; index < count; ++index) {
        // For "1.2" against "1.2.1" the third pair is 0 and 1, so the result is -1.
        const QStringView a = index < leftParts.size() ? leftParts[index] : u"0";
        const QStringView b = index < rightParts.size() ? rightParts[index] : u"0";
        const int order = isNumber(a) && isNumber(b) ? compareNumbers(a, b) : a.compare(b);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, QStringView currentVersion)
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : items) {
        // Both tests are strict, so among equal versions, such as "42" and "42.0", the one listed
        // first is kept.
        if (compareVersions(item.version, currentVersion) > 0
            && (!newest || compareVersions(item.version, newest->version) > 0)) {
            newest = item;
        }
    }
    return newest;
}

} // namespace kestrelune
