#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace kestrelune {

// Image files as the service takes pictures (profile pictures, team logos).
struct SettingsImageData {
    // The image file as JPEG at quality 80 and its own pixel size. Reading, decoding and encoding run
    // on a worker thread, so a large photo never stalls the window; the bytes come back on the calling
    // thread. Fails with `FileReadError` when the file cannot be read, and with `APIError::serverError`
    // "Please choose a valid image file." or "Failed to process image. Please try another file.".
    [[nodiscard]] static QCoro::Task<QByteArray> jpegData(QString imagePath);
    // The system's open dialog for one image file of the types this build reads, confirmed with
    // "Choose"; nothing when the person cancels.
    [[nodiscard]] static std::optional<QString> chooseImageFile(QWidget *parent, const QString &title);
};

} // namespace kestrelune
