/*
 * Holds the process's session in a function-local static shared_ptr. session() hands out a
 * shared_ptr to it, empty until setSession, and setSession replaces it.
 */
#include "platform/web/WebAuthenticationSession.h"

namespace ostrel::platform::WebAuthentication {

namespace {

std::shared_ptr<WebAuthenticationSession>& installed()
{
    static std::shared_ptr<WebAuthenticationSession> session;
    return session;
}

} // namespace

std::shared_ptr<WebAuthenticationSession> session()
{
    return installed();
}

void setSession(std::shared_ptr<WebAuthenticationSession> session)
{
    installed() = std::move(session);
}

} // namespace ostrel::platform::WebAuthentication
