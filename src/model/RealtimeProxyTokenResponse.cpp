#include "model/RealtimeProxyTokenResponse.h"

namespace kestrelune {

RealtimeProxyTokenResponse RealtimeProxyTokenResponse::decode(const JSONObjectReader &reader)
{
    return RealtimeProxyTokenResponse { reader.required<QString>(u"token") };
}

} // namespace kestrelune
