/*
 * Turns a picked picture file into JPEG bytes. The dialog yields only a path; the coroutine then
 * has a worker thread read, decode, flatten and encode that file. Errors on the way are thrown as
 * exceptions, with separate types for an unreadable file and for a picture that cannot be used.
 */
#include "ui/settings/account/SettingsImageData.h"

#include "foundation/APIClientProtocol.h"
#include "foundation/APIError.h"
#include "foundation/FileReadError.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

#include <memory>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr int jpegQuality = 80;

QByteArray convertToJPEG(const QString &imagePath)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileReadError(imagePath, file.errorString());
    }
    QByteArray bytes = file.readAll();
    // `readAll` has no failure result of its own and may return a partial file, so the error state
    // is asked for separately.
    if (file.error() != QFileDevice::NoError) {
        throw FileReadError(imagePath, file.errorString());
    }
    file.close();

    // Judged by the content, never by the file's extension.
    QBuffer source(&bytes);
    QImageReader reader(&source);
    // A camera's orientation tag is applied, so a portrait photo stays upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        throw APIError::serverError(u"Please choose a valid image file."_s);
    }
    // JPEG holds no transparency: transparent parts become white, not black.
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded below.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }

    QByteArray jpeg;
    QBuffer target(&jpeg);
    target.open(QIODevice::WriteOnly);
    QImageWriter writer(&target, "jpeg");
    writer.setQuality(jpegQuality);
    // A null image here means its pixels could not be allocated.
    if (opaque.isNull() || !writer.write(opaque) || jpeg.isEmpty()) {
        throw APIError::serverError(u"Failed to process image. Please try another file."_s);
    }
    return jpeg;
}

} // namespace

QCoro::Task<QByteArray> SettingsImageData::jpegData(QString imagePath)
{
    // The worker's lambda and this coroutine share ownership of the buffer, so the worker's write
    // has a valid target even if the coroutine is destroyed while it waits.
    const auto result = std::make_shared<QByteArray>();
    auto conversion = detail::runOnWorkerThread([imagePath, result] { *result = convertToJPEG(imagePath); });
    co_await std::move(conversion);
    co_return std::move(*result);
}

std::optional<QString> SettingsImageData::chooseImageFile(QWidget *parent, const QString &title)
{
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, u"Choose"_s);
    QStringList patterns;
    const QMimeDatabase mimeTypes;
    for (const QByteArray &type : QImageReader::supportedMimeTypes()) {
        patterns += mimeTypes.mimeTypeForName(QString::fromLatin1(type)).globPatterns();
    }
    // Several types can share a file pattern. The filter ends up like "Images (*.png *.jpg)", with
    // the patterns separated by spaces as Qt expects.
    patterns.removeDuplicates();
    dialog.setNameFilter(u"Images ("_s + patterns.join(u' ') + u')');
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

} // namespace kestrelune
