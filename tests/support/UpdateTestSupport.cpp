#include "support/UpdateTestSupport.h"

#include "loopback/TestSupportError.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QXmlStreamWriter>

#include <openssl/evp.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

void writeFile(const QString &path, const QByteArray &contents, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        throw TestSupportError(u"cannot write "_s + path);
    }
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

QByteArray infoFile(const QString &version)
{
    return QJsonDocument(
        QJsonObject { { u"CFBundleShortVersionString"_s, version }, { u"CFBundleVersion"_s, version } })
        .toJson();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

UpdateSigningKey::UpdateSigningKey()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) {
        throw TestSupportError(u"cannot make an Ed25519 key"_s);
    }
    m_key = std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

QByteArray UpdateSigningKey::publicKeyBase64() const
{
    QByteArray raw(32, Qt::Uninitialized);
    size_t size = static_cast<size_t>(raw.size());
    EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
    return raw.left(static_cast<qsizetype>(size)).toBase64();
}

QByteArray UpdateSigningKey::sign(const QByteArray &data) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, Qt::Uninitialized);
    size_t size = static_cast<size_t>(signature.size());
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
               reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()))
            != 1) {
        throw TestSupportError(u"cannot sign"_s);
    }
    return signature;
}

QByteArray makeUpdateArchive(const UpdateArchiveContent &content)
{
    QTemporaryDir folder;
    const QString root = folder.filePath(u"root"_s);
    writeFile(root + u"/bin/kestrelune"_s, content.program, true);
    writeFile(root + u"/share/applications/kestrelune.desktop"_s, "[Desktop Entry]\nName=Kestrelune\n");
    writeFile(root + u"/share/kestrelune/Info.json"_s, infoFile(content.version));
    if (content.withLink && !QFile::link(u"/etc/passwd"_s, root + u"/bin/kestrelune-link"_s)) {
        throw TestSupportError(u"cannot make a link"_s);
    }
    const QString archive = folder.filePath(u"update.tar.gz"_s);
    if (!run(u"tar"_s, { u"-czf"_s, archive, u"-C"_s, root, u"bin"_s, u"share"_s })) {
        throw TestSupportError(u"tar failed"_s);
    }
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TestSupportError(u"cannot read the archive"_s);
    }
    return file.readAll();
}

QByteArray markerProgram(const QString &markerText, const QString &markerPath, const QString &socketPath)
{
    return u"#!/bin/sh\nif [ -e '%3' ]; then state=socket-taken; else state=socket-free; fi\n"
           "printf '%s %s' '%1' \"$state\" > '%2'\n"_s.arg(markerText, markerPath, socketPath)
               .toUtf8();
}

QByteArray appcastFeed(const QList<FeedEntry> &entries)
{
    QByteArray feed;
    QXmlStreamWriter writer(&feed);
    const QString ns = u"https://kestrelune.app/xml/update"_s;
    writer.writeStartDocument();
    writer.writeNamespace(ns, u"kestrelune"_s);
    writer.writeStartElement(u"rss"_s);
    writer.writeAttribute(u"version"_s, u"2.0"_s);
    writer.writeStartElement(u"channel"_s);
    writer.writeTextElement(u"title"_s, u"Kestrelune"_s);
    for (const FeedEntry &entry : entries) {
        writer.writeStartElement(u"item"_s);
        writer.writeTextElement(u"title"_s, u"Version "_s + entry.displayVersion);
        writer.writeTextElement(ns, u"version"_s, entry.version);
        writer.writeTextElement(ns, u"displayVersion"_s, entry.displayVersion);
        if (entry.informationOnly) {
            writer.writeEmptyElement(ns, u"informationOnly"_s);
            writer.writeTextElement(u"link"_s, u"https://kestrelune.app/download"_s);
        } else {
            writer.writeEmptyElement(u"enclosure"_s);
            writer.writeAttribute(u"url"_s, entry.downloadURL.toString());
            if (entry.length) {
                writer.writeAttribute(u"length"_s, QString::number(*entry.length));
            }
            writer.writeAttribute(u"type"_s, u"application/gzip"_s);
            writer.writeAttribute(ns, u"signature"_s, QString::fromLatin1(entry.signature.toBase64()));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return feed;
}

TestInstall::TestInstall(const QString &version, const QByteArray &program)
{
    writeFile(prefix() + u"/bin/kestrelune"_s, program, true);
    writeFile(prefix() + u"/share/applications/kestrelune.desktop"_s, "[Desktop Entry]\nName=Old\n");
    writeFile(prefix() + u"/share/kestrelune/Info.json"_s, infoFile(version));
}

TestInstall::~TestInstall()
{
    if (m_immutable) {
        run(u"chattr"_s, { u"-i"_s, prefix() + u"/bin"_s, prefix() + u"/share/kestrelune"_s });
    }
    QFile::setPermissions(
        prefix() + u"/bin"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(
        prefix() + u"/share/kestrelune"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray TestInstall::fileContents(const QString &relativePath) const
{
    QFile file(prefix() + u'/' + relativePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestInstall::installedVersion() const
{
    return QJsonDocument::fromJson(fileContents(u"share/kestrelune/Info.json"_s))
        .object()
        .value("CFBundleVersion"_L1)
        .toString();
}

QStringList TestInstall::leftovers() const
{
    return QDir(prefix() + u"/share/kestrelune"_s)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
        .filter(u"update-"_s);
}

bool TestInstall::makeReadOnly()
{
    const QStringList folders { prefix() + u"/bin"_s, prefix() + u"/share/kestrelune"_s };
    for (const QString &folder : folders) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const auto writable = [&folders] {
        return std::any_of(folders.begin(), folders.end(),
            [](const QString &folder) { return ::access(QFile::encodeName(folder).constData(), W_OK) == 0; });
    };
    if (!writable()) {
        return true;
    }
    // The owner's permissions do not bind root; an immutable folder does.
    m_immutable = run(u"chattr"_s, QStringList { u"+i"_s } + folders);
    return m_immutable && !writable();
}

} // namespace kestrelune::test
