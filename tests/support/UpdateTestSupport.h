#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace kestrelune::test {

// A fresh Ed25519 key pair that signs update archives as the release process would.
class UpdateSigningKey {
public:
    UpdateSigningKey();

    [[nodiscard]] QByteArray publicKeyBase64() const;
    [[nodiscard]] QByteArray sign(const QByteArray &data) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

// What an update archive holds: a program (a shell script, so a test sees it run) and the
// information file naming its version, laid out like an install prefix.
struct UpdateArchiveContent {
    QString version;
    QByteArray program;
    // Adds "bin/kestrelune-link", a symbolic link to /etc/passwd.
    bool withLink = false;
};

// The gzip-compressed tar archive of the content.
[[nodiscard]] QByteArray makeUpdateArchive(const UpdateArchiveContent &content);

// A program that records that it ran, and whether the single-instance socket was free then, by
// writing "<marker text> socket-free|socket-taken" to `markerPath`.
[[nodiscard]] QByteArray markerProgram(const QString &markerText, const QString &markerPath, const QString &socketPath);

// One <item> of a feed.
struct FeedEntry {
    QString version;
    QString displayVersion;
    QUrl downloadURL;
    QByteArray signature;
    std::optional<qint64> length;
    bool informationOnly = false;
};

[[nodiscard]] QByteArray appcastFeed(const QList<FeedEntry> &entries);

// An application installed under a temporary prefix: bin/kestrelune, the desktop entry and
// share/kestrelune/Info.json with the version.
class TestInstall {
public:
    explicit TestInstall(const QString &version, const QByteArray &program = "#!/bin/sh\nexit 0\n");

    [[nodiscard]] QString prefix() const { return m_dir.path(); }
    [[nodiscard]] QByteArray fileContents(const QString &relativePath) const;
    [[nodiscard]] QString installedVersion() const;
    // Entries beside the installed files that an update left behind (staging folders).
    [[nodiscard]] QStringList leftovers() const;
    // Makes the install's folders unwritable for this process (as a system-wide install is); false
    // when the file system does not let it (running as root without immutable flags).
    bool makeReadOnly();

    ~TestInstall();

private:
    QTemporaryDir m_dir;
    bool m_immutable = false;
};

} // namespace kestrelune::test
