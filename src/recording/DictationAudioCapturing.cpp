#include "recording/DictationAudioCapturing.h"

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

} // namespace kestrelune
