/*
 * Configures a VMime service to sign in with an OAuth2 access token instead of a password.
 * configureTokenLogin first refuses a session without TLS or without SASL. It then registers the
 * XOAUTH2 and OAUTHBEARER mechanisms once per process, sets the token properties and installs
 * TokenAuthenticator, which narrows the server's offer to one of those two mechanisms. The
 * exported gsasl_client_suggest_mechanism sits in front of GNU SASL's own suggestion, so a server
 * that offers only token mechanisms still gets one named. OAuthBearerMechanism builds its single
 * initial response from the authenticator's username and access token.
 */
#include "core/mail/oauthlogin.h"

#include "core/mail/mailerror.h"

#include <vmime/security/sasl/SASLContext.hpp>
#include <vmime/security/sasl/SASLMechanismFactory.hpp>
#include <vmime/security/sasl/SASLSession.hpp>
#include <vmime/security/sasl/XOAuth2SASLMechanism.hpp>
#include <vmime/security/sasl/defaultSASLAuthenticator.hpp>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

// VMime lets GNU SASL pick a mechanism from the server's list before our
// authenticator chooses, and GNU SASL knows neither XOAUTH2 nor OAUTHBEARER:
// a server offering only those would fail with "Unable to suggest SASL
// mechanism". This definition takes the place of GNU SASL's for the whole
// program and names one of them when GNU SASL finds nothing.
extern "C" const char *gsasl_client_suggest_mechanism(void *context, const char *mechanisms)
{
    using Suggest = const char *(*)(void *, const char *);
    // Looked up once, on the first call, as the next definition of the same symbol in load order
    // after this one; it is null when there is none.
    static const Suggest next
        = reinterpret_cast<Suggest>(dlsym(RTLD_NEXT, "gsasl_client_suggest_mechanism"));
    // Without a next definition, the result rests on the token check below alone.
    const char *suggested = next ? next(context, mechanisms) : nullptr;
    // Only an empty suggestion is replaced; any name GNU SASL returns passes through unchanged.
    // strstr matches substrings, so the name may stand anywhere in the server's list.
    if (!suggested && mechanisms) {
        // XOAUTH2 is tried before OAUTHBEARER, the same order TokenAuthenticator prefers.
        if (std::strstr(mechanisms, "XOAUTH2"))
            return "XOAUTH2";
        if (std::strstr(mechanisms, "OAUTHBEARER"))
            return "OAUTHBEARER";
    }
    return suggested;
}

namespace zumbex::mail::detail {

namespace {

namespace sasl = vmime::security::sasl;

// Returns a new[] buffer holding a copy of text and writes its size to *length; VMime receives the
// buffer through the step, encode and decode out-parameters. Empty text gives a zero-length array
// and a length of 0.
vmime::byte_t *copyOut(const std::string &text, size_t *length)
{
    auto *bytes = new vmime::byte_t[text.size()];
    std::memcpy(bytes, text.data(), text.size());
    *length = text.size();
    return bytes;
}

// RFC 7628: the token in a GS2 header; an error challenge from the server is
// answered with a lone ^A, which ends the exchange with a failure.
class OAuthBearerMechanism : public sasl::SASLMechanism
{
public:
    // The context and name are not kept; the mechanism's only state is the two flags below.
    OAuthBearerMechanism(vmime::shared_ptr<sasl::SASLContext>, const vmime::string &) { }

    const vmime::string getName() const override { return "OAUTHBEARER"; }

    bool step(vmime::shared_ptr<sasl::SASLSession> session, const vmime::byte_t *, const size_t,
              vmime::byte_t **response, size_t *responseLength) override
    {
        // Every step after the first is answered the same way, and the challenge bytes are never
        // read.
        if (m_sent) {
            *response = copyOut("\x01", responseLength);
            m_complete = true;
            return true;
        }
        const auto authenticator = session->getAuthenticator();
        // Example: username a@b and token T give n,a=a@b, then ^A, then auth=Bearer T, then two ^A
        // bytes.
        const std::string initial = "n,a=" + authenticator->getUsername() + ",\x01" + "auth=Bearer "
            + authenticator->getAccessToken() + "\x01\x01";
        *response = copyOut(initial, responseLength);
        m_sent = true;
        // The exchange counts as complete as soon as the initial response is built.
        m_complete = true;
        return true;
    }

    bool isComplete() const override { return m_complete; }
    bool hasInitialResponse() const override { return true; }

    // No security layer is negotiated, so encode and decode both return an unchanged copy of their
    // input.
    void encode(vmime::shared_ptr<sasl::SASLSession>, const vmime::byte_t *input,
                const size_t inputLength, vmime::byte_t **output, size_t *outputLength) override
    {
        *output = copyOut(std::string(reinterpret_cast<const char *>(input), inputLength),
                          outputLength);
    }
    void decode(vmime::shared_ptr<sasl::SASLSession> session, const vmime::byte_t *input,
                const size_t inputLength, vmime::byte_t **output, size_t *outputLength) override
    {
        encode(session, input, inputLength, output, outputLength);
    }

private:
    bool m_sent = false;
    bool m_complete = false;
};

// XOAUTH2 where the server offers it, else OAUTHBEARER; never a mechanism
// that would want a password.
class TokenAuthenticator : public sasl::defaultSASLAuthenticator
{
public:
    using Mechanisms = std::vector<vmime::shared_ptr<sasl::SASLMechanism>>;

    // The mechanism VMime suggested is ignored. The first name in preference order that appears
    // anywhere in available wins; when neither is offered, the empty result leaves VMime nothing
    // to try.
    const Mechanisms getAcceptableMechanisms(const Mechanisms &available,
                                             vmime::shared_ptr<sasl::SASLMechanism>) const override
    {
        for (const char *preferred : {"XOAUTH2", "OAUTHBEARER"}) {
            for (const auto &mechanism : available) {
                if (mechanism->getName() == preferred)
                    return {mechanism};
            }
        }
        return {};
    }
};

// call_once makes repeated or concurrent log-ins register the two mechanisms with the shared
// factory only once.
void registerMechanisms()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto *factory = sasl::SASLMechanismFactory::getInstance();
        factory->registerMechanism<sasl::XOAuth2SASLMechanism>("XOAUTH2");
        factory->registerMechanism<OAuthBearerMechanism>("OAUTHBEARER");
    });
}

} // namespace

// Both checks throw before the service is touched, so the token is never set on a service that
// would send it without TLS or without SASL.
void configureTokenLogin(vmime::net::service &service, const ServerSettings &settings, bool sasl)
{
    const QString server = QStringLiteral("The %1 server %2 (port %3)")
                               .arg(protocolName(settings.protocol), settings.host)
                               .arg(settings.port);
    if (tlsStartFor(settings) == TlsStart::None) {
        throw MailError(MailError::Kind::TlsFailed,
                        QStringLiteral("%1 is not reached over a secure connection; the sign-in "
                                       "is only sent over one. Choose automatic security for "
                                       "this account.")
                            .arg(server));
    }
    if (!sasl) {
        throw MailError(MailError::Kind::AuthenticationFailed,
                        QStringLiteral("%1 offers no log-in with the provider's sign-in "
                                       "(XOAUTH2 or OAUTHBEARER).")
                            .arg(server));
    }
    registerMechanisms();
    // An empty password together with a disabled SASL fallback leaves VMime no password log-in to
    // fall back to when the token is refused.
    service.setProperty("auth.password", std::string());
    service.setProperty("auth.accesstoken", settings.accessToken.toStdString());
    service.setProperty("options.sasl", true);
    service.setProperty("options.sasl.fallback", false);
    service.setAuthenticator(vmime::make_shared<TokenAuthenticator>());
}

} // namespace zumbex::mail::detail
