/*
 * Checks that a server accepts the account's log-in by connecting and disconnecting at once. It
 * tries SASL first and, only when the server offers no SASL mechanism, tries once more with the
 * protocol's own log-in. It reports whether the connection was secured and whether STARTTLS was
 * offered, and turns failures into a MailError for the connecting stage.
 */
#include "core/mail/mailboxsession.h"

#include "core/mail/mailerror.h"
#include "core/mail/vmimesupport.h"

namespace zumbex::mail {

namespace {

LoginReport connectAndLeave(const ServerSettings &settings, bool sasl)
{
    auto session = vmime::net::session::create();
    vmime::shared_ptr<vmime::net::service> service;
    // SMTP gets a transport, while POP3 and IMAP get a store.
    if (settings.protocol == Protocol::Smtp)
        service = session->getTransport(detail::serviceUrl(settings));
    else
        service = session->getStore(detail::serviceUrl(settings));
    const auto connection = detail::configureService(*service, settings, sasl);
    service->connect();
    try {
        service->disconnect();
    } catch (...) {
        // Logged in is all that was asked.
    }
    // The report is read after connect, so it describes the connection just made.
    return {connection->secured, connection->startTlsOffered};
}

} // namespace

LoginReport verifyLogin(const ServerSettings &settings)
{
    detail::ensureVmime();
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        return connectAndLeave(settings, true);
    } catch (const vmime::exceptions::authentication_error &error) {
        // Any other authentication error, such as a wrong password, gets no second attempt.
        if (!detail::isNoSaslMechanism(error))
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        // No SASL on offer: the protocol's own log-in command, once.
        elapsed.start();
        try {
            return connectAndLeave(settings, false);
        } catch (...) {
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        }
    } catch (...) {
        detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
    }
}

} // namespace zumbex::mail
