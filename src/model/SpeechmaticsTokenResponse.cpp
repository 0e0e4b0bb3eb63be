#include "model/SpeechmaticsTokenResponse.h"

namespace kestrelune {

SpeechmaticsTokenResponse SpeechmaticsTokenResponse::decode(const JSONObjectReader &reader)
{
    return SpeechmaticsTokenResponse { reader.required<QString>(u"status"), reader.required<QString>(u"token") };
}

} // namespace kestrelune
