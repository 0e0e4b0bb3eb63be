#include "recording/DictationAudioCapturing.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

bool foundNoInputDevice(const std::exception_ptr &failure)
{
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AudioCaptureError &error) {
        return error.foundNoInputDevice();
    } catch (const std::nested_exception &wrapper) {
        return foundNoInputDevice(wrapper.nested_ptr());
    } catch (...) {
        return false;
    }
}

QString noMicrophoneDescription()
{
    return u"No microphone was found. Connect one, or turn one on in your system’s sound settings, and try again."_s;
}

} // namespace kestrelune
