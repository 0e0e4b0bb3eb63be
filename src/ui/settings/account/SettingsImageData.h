#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace kestrelune {

// Image files as the service takes pictures (profile pictures, team logos).
struct SettingsImageData {
    // The image file as JPEG at quality 80 and its own pixel size. Reading, decoding and encoding run
    // on a worker thread, so a large photo never stalls the window; the bytes come back on the calling
    // thread. Fails with `FileReadError` when the file cannot be read, and with `APIError::serverError`
    // "Please choose a valid image file." or "Failed to process image. Please try another file.".
    [[nodiscard]] static QCoro::Task<QByteArray> jpegData(QString imagePath);
};

} // namespace kestrelune
