#include "model/ScribeTokenResponse.h"

namespace kestrelune {

ScribeTokenResponse ScribeTokenResponse::decode(const JSONObjectReader &reader)
{
    return ScribeTokenResponse { reader.required<QString>(u"status"), reader.required<QString>(u"token") };
}

} // namespace kestrelune
