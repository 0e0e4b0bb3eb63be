#include "model/EmailAuthResponse.h"

namespace kestrelune {

EmailAuthResponse::Authorization EmailAuthResponse::Authorization::decode(const JSONObjectReader &reader)
{
    return Authorization { reader.required<QString>(u"token") };
}

EmailAuthResponse EmailAuthResponse::decode(const JSONObjectReader &reader)
{
    EmailAuthResponse response;
    response.authorisation = reader.required<Authorization>(u"authorisation");
    response.user = reader.required<User>(u"user");
    return response;
}

CheckEmailResponse CheckEmailResponse::decode(const JSONObjectReader &reader)
{
    return CheckEmailResponse { reader.required<bool>(u"exists") };
}

VerifyEmailResponse VerifyEmailResponse::decode(const JSONObjectReader &reader)
{
    VerifyEmailResponse response;
    response.message = reader.optional<QString>(u"message");
    response.otpGenerated = reader.optional<bool>(u"otp_generated");
    return response;
}

MessageResponse MessageResponse::decode(const JSONObjectReader &reader)
{
    return MessageResponse { reader.required<QString>(u"message") };
}

} // namespace kestrelune
