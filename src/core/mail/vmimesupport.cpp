/*
 * Prepares VMime services from ServerSettings and turns whatever a session throws into a MailError
 * with a readable message. ensureVmime installs the POSIX platform handler VMime needs, at most
 * once per process. configureService then gives a service its socket factory, log-in properties,
 * an idle time-out per connection and an authenticator that offers one SASL mechanism, and returns
 * the ConnectionReport it shares with the socket factory. rethrowAsMailError is meant for a catch
 * block: it rethrows the current exception and maps each VMime exception class to a MailError
 * kind. Any text that would contain the password is dropped or withheld.
 */
#include "core/mail/vmimesupport.h"

#include "core/mail/mailerror.h"
#include "core/mail/oauthlogin.h"

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/sasl/defaultSASLAuthenticator.hpp>

#include <mutex>

namespace zumbex::mail::detail {

namespace {

using Kind = MailError::Kind;

// Idle time-out: VMime resets it whenever bytes arrive or leave and asks
// whether it has run out while it waits; without one a silent server would
// block forever. Each connection has its own. Once it has run out the
// connection is dead, and the farewell VMime still tries on it (QUIT,
// LOGOUT) must not wait a second full period.
class IdleTimeout : public vmime::net::timeoutHandler
{
public:
    // The timer starts here, so a connection that never moves a byte still runs out after limitMs.
    explicit IdleTimeout(qint64 limitMs)
        : m_limitMs(limitMs)
    {
        m_timer.start();
    }
    // Once handleTimeOut has marked the handler expired, it stays timed out even after a reset.
    // The farewell sent on the dead connection then fails at once instead of waiting out another
    // full period.
    bool isTimeOut() override { return m_expired || m_timer.elapsed() >= m_limitMs; }
    void resetTimeOut() override { m_timer.start(); }
    bool handleTimeOut() override
    {
        m_expired = true;
        // Returning false tells VMime not to keep waiting, so the pending read or write ends in
        // operation_timed_out, which rethrowAsMailError reports as TimedOut.
        return false;
    }

private:
    QElapsedTimer m_timer;
    qint64 m_limitMs;
    // Set on the first expiry and never cleared for this connection.
    bool m_expired = false;
};

// Gives each connection that a service opens its own IdleTimeout with the same limit.
class IdleTimeoutFactory : public vmime::net::timeoutHandlerFactory
{
public:
    explicit IdleTimeoutFactory(qint64 limitMs)
        : m_limitMs(limitMs)
    { }
    vmime::shared_ptr<vmime::net::timeoutHandler> create() override
    {
        return vmime::make_shared<IdleTimeout>(m_limitMs);
    }

private:
    qint64 m_limitMs;
};

// One SASL mechanism per log-in: VMime would try every mechanism both sides
// know in turn, so a wrong password counted as several failed log-ins on
// the server. PLAIN and LOGIN work with any password store (TLS protects
// them in automatic mode); otherwise the mechanism GNU SASL suggests.
class SingleMechanismAuthenticator : public vmime::security::sasl::defaultSASLAuthenticator
{
public:
    using Mechanisms = std::vector<vmime::shared_ptr<vmime::security::sasl::SASLMechanism>>;

    // The result holds at most one mechanism, picked in this order: PLAIN, then LOGIN, then the
    // suggested mechanism if it takes a password, then the first available one that does. For
    // example, with {XOAUTH2, CRAM-MD5} available and XOAUTH2 suggested, CRAM-MD5 is chosen. If
    // nothing fits, the list is empty.
    const Mechanisms getAcceptableMechanisms(
        const Mechanisms &available,
        vmime::shared_ptr<vmime::security::sasl::SASLMechanism> suggested) const override
    {
        // PLAIN wins over LOGIN whatever order the server lists them in.
        for (const char *preferred : {"PLAIN", "LOGIN"}) {
            for (const auto &mechanism : available) {
                if (mechanism->getName() == preferred)
                    return {mechanism};
            }
        }
        // The token mechanisms have nothing to send for a password.
        auto takesPassword = [](const auto &mechanism) {
            return mechanism->getName() != "XOAUTH2" && mechanism->getName() != "OAUTHBEARER";
        };
        if (suggested && takesPassword(suggested))
            return {suggested};
        for (const auto &mechanism : available) {
            if (takesPassword(mechanism))
                return {mechanism};
        }
        return {};
    }
};

QString server(const ServerSettings &settings)
{
    return serverDescription(settings);
}

QString sentence(const QString &text)
{
    // Upper-cases only the first character, so "the … server" at the head of a message becomes
    // "The … server". An empty text comes back unchanged.
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

// The server's own words, unless they repeat the password or are VMime's
// rather than the server's.
QString serverWords(const ServerSettings &settings, const std::string &text)
{
    // Prefixes of texts that VMime writes itself when SASL negotiation fails; they say nothing the
    // message does not already say.
    static const char *const ownWords[] = {
        "Could not authenticate using SASL",
        "All authentication methods failed",
        "No SASL",
        "Unable to suggest SASL",
    };
    for (const char *own : ownWords) {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (text.rfind(own, 0) == 0)
            return {};
    }
    // simplified() folds line breaks and runs of spaces, so a multi-line reply ends up on one
    // line.
    const QString words = QString::fromUtf8(text).simplified();
    if (words.isEmpty())
        return {};
    // A reply that echoes the password is dropped whole rather than masked.
    if (!settings.password.isEmpty() && words.contains(settings.password))
        return {};
    // The leading space lets callers append this directly after their own sentence.
    return QStringLiteral(" The server said: %1").arg(words);
}

QString technicalWords(const ServerSettings &settings, const std::exception &error)
{
    QString words = QString::fromUtf8(error.what()).simplified();
    // Nested VMime causes are chained through other(); each one's text is appended after a colon,
    // outermost first.
    if (const auto *vmimeError = dynamic_cast<const vmime::exception *>(&error)) {
        for (const vmime::exception *inner = vmimeError->other(); inner; inner = inner->other())
            words += QStringLiteral(": ") + QString::fromUtf8(inner->what()).simplified();
    }
    // The check runs on the joined text, so a password inside any nested cause also withholds
    // everything.
    if (!settings.password.isEmpty() && words.contains(settings.password))
        return QStringLiteral("(details withheld)");
    return words;
}

[[noreturn]] void throwConnectionLost(const ServerSettings &settings, Stage stage)
{
    // Only the Connecting stage gets the "while it was being set up" wording; every later stage
    // reports a lost connection.
    if (stage == Stage::Connecting) {
        throw MailError(Kind::ConnectionFailed,
                        sentence(QStringLiteral("%1 closed the connection while it was being set "
                                                "up.")
                                     .arg(server(settings))));
    }
    throw MailError(Kind::ConnectionFailed,
                    QStringLiteral("The connection to %1 was lost.").arg(server(settings)));
}

// Socket errors that reach us through VMime's TLS layer arrive as plain
// vmime::exception; their text still names the errno.
bool isLostConnectionText(const std::string &text)
{
    // Only a prefix counts: the errno name has to open the text.
    for (const char *lost : {"EPIPE:", "ECONNRESET:", "ENOTCONN:"}) {
        if (text.rfind(lost, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

// For host h on port 993 this gives "the <protocol name> server h (port 993)", in lower case so it
// can sit mid-sentence; sentence() capitalises it when it opens one.
QString serverDescription(const ServerSettings &settings)
{
    return QStringLiteral("the %1 server %2 (port %3)")
        .arg(protocolName(settings.protocol), settings.host)
        .arg(settings.port);
}

void ensureVmime()
{
    // call_once makes concurrent first calls from several worker threads install the handler
    // exactly once.
    static std::once_flag once;
    std::call_once(once,
                   [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

vmime::utility::url serviceUrl(const ServerSettings &settings)
{
    // TLS, implicit or after STARTTLS, is the sockets' business: VMime
    // always speaks the plain protocol over them.
    std::string scheme;
    switch (settings.protocol) {
    case Protocol::Pop3:
        scheme = "pop3";
        break;
    case Protocol::Imap:
        scheme = "imap";
        break;
    case Protocol::Smtp:
        scheme = "smtp";
        break;
    }
    // The URL carries no user or password; those are passed as service properties in
    // configureService.
    return vmime::utility::url(scheme, settings.host.toStdString(),
                               static_cast<vmime::port_t>(settings.port));
}

std::shared_ptr<ConnectionReport> configureService(vmime::net::service &service,
                                                   const ServerSettings &settings, bool sasl)
{
    // The same report goes to the socket factory and back to the caller, who can read what the
    // sockets record after the session.
    auto report = std::make_shared<ConnectionReport>();
    service.setSocketFactory(makeSocketFactory(settings, report));
    service.setProperty("connection.tls", false);
    service.setProperty("auth.username", settings.user.toStdString());
    service.setProperty("auth.password", settings.password.toStdString());
    // The caller decides per session whether SASL is tried at all.
    service.setProperty("options.sasl", sasl);
    // VMime would otherwise follow a rejected SASL log-in with LOGIN or
    // USER/PASS: three tries of a wrong password instead of one.
    service.setProperty("options.sasl.fallback", false);
    if (settings.protocol == Protocol::Pop3)
        service.setProperty("options.apop", false);
    if (settings.protocol == Protocol::Smtp)
        service.setProperty("options.need-authentication", true);

    // timeoutSeconds of 0 or less still gives a 1000 ms limit; 30 gives 30000 ms.
    // rethrowAsMailError uses the same limit to tell connect failures apart.
    const qint64 limitMs = qMax(1, settings.timeoutSeconds) * qint64(1000);
    service.setTimeoutHandlerFactory(vmime::make_shared<IdleTimeoutFactory>(limitMs));
    service.setAuthenticator(vmime::make_shared<SingleMechanismAuthenticator>());
    // Runs after the password defaults above, so whatever it sets on the service comes last.
    if (!settings.accessToken.isEmpty())
        configureTokenLogin(service, settings, sasl);
    return report;
}

bool isNoSaslMechanism(const vmime::exceptions::authentication_error &error)
{
    // Exact comparison with VMime's two wordings for having no mechanism to offer; any other
    // authentication_error counts as a rejected log-in.
    const std::string &text = error.response();
    return text == "No SASL mechanism available." || text == "Unable to suggest SASL mechanism.";
}

// Must be called while an exception is being handled; the bare throw below needs an active
// exception. stage selects the wording for lost connections and TLS failures. elapsed should have
// been started when connecting began; an invalid timer makes every failed connect read as refused.
void rethrowAsMailError(const ServerSettings &settings, Stage stage, const QElapsedTimer &elapsed)
{
    namespace ex = vmime::exceptions;
    const QString whom = server(settings);
    const QString who = sentence(whom);
    try {
        throw;
    } catch (const MailError &) {
        // A MailError raised earlier, for instance by a sign-in callback or an earlier mapping,
        // passes through unchanged.
        throw;
    } catch (const ex::operation_timed_out &) {
        throw MailError(Kind::TimedOut,
                        QStringLiteral("%1 did not answer within %2 seconds.")
                            .arg(who)
                            .arg(settings.timeoutSeconds));
    } catch (const ex::authentication_error &error) {
        if (isNoSaslMechanism(error)) {
            throw MailError(
                Kind::AuthenticationFailed,
                QStringLiteral("%1 offers no log-in method this program can use.").arg(who));
        }
        // For a provider sign-in, the server's words are not appended.
        if (!settings.accessToken.isEmpty()) {
            throw MailError(
                Kind::AuthenticationFailed,
                QStringLiteral("%1 did not accept the sign-in with the provider.").arg(who));
        }
        throw MailError(Kind::AuthenticationFailed,
                        QStringLiteral("%1 rejected the user name or the password.").arg(who)
                            + serverWords(settings, error.response()));
    } catch (const ex::authentication_exception &error) {
        throw MailError(Kind::AuthenticationFailed,
                        QStringLiteral("Logging in to %1 failed: %2")
                            .arg(whom, technicalWords(settings, error)));
    } catch (const ex::connection_greeting_error &error) {
        throw MailError(Kind::ProtocolError,
                        QStringLiteral("%1 did not greet as a %2 server does.")
                                .arg(who, protocolName(settings.protocol))
                            + serverWords(settings, error.response()));
    } catch (const ex::command_error &error) {
        const QString command = QString::fromStdString(error.command());
        // STARTTLS (IMAP, SMTP) and STLS (POP3) refusals mean the plain connection could not be
        // upgraded, so they count as TLS failures rather than protocol errors.
        if (command == u"STARTTLS" || command == u"STLS") {
            throw MailError(Kind::TlsFailed,
                            QStringLiteral("%1 does not offer to secure the connection (%2); "
                                           "nothing more was sent to it.")
                                    .arg(who, command)
                                + serverWords(settings, error.response()));
        }
        throw MailError(Kind::ProtocolError,
                        QStringLiteral("%1 refused the command %2.").arg(who, command)
                            + serverWords(settings, error.response()));
    } catch (const ex::tls_exception &error) {
        // A TLS error once the session is running is reported as a lost connection, not as a
        // failed handshake.
        if (stage == Stage::Session)
            throwConnectionLost(settings, stage);
        throw MailError(Kind::TlsFailed,
                        QStringLiteral("The secure connection with %1 could not be set up: %2")
                            .arg(whom, technicalWords(settings, error)));
    } catch (const ex::connection_error &error) {
        // This text has already passed the password check. If it was withheld, the name-lookup
        // test below cannot match, and the timing test decides instead.
        const std::string text = technicalWords(settings, error).toStdString();
        if (text.find("getaddrinfo") != std::string::npos
            || text.find("gai_") != std::string::npos) {
            throw MailError(
                Kind::ConnectionFailed,
                QStringLiteral("The server name %1 could not be found.").arg(settings.host));
        }
        // VMime reports every failed connect() as "Connection timed out",
        // a refused one included: tell the cases apart by the time taken.
        const qint64 limitMs = qMax(1, settings.timeoutSeconds) * qint64(1000);
        // With 30 seconds, the limit is 30000 ms and the threshold is 29900 ms. A connect that
        // failed after 29950 ms counts as TimedOut; one that failed after 200 ms counts as refused
        // or unreachable.
        if (elapsed.isValid() && elapsed.elapsed() >= limitMs - 100) {
            throw MailError(Kind::TimedOut,
                            QStringLiteral("%1 did not accept the connection within %2 seconds.")
                                .arg(who)
                                .arg(settings.timeoutSeconds));
        }
        throw MailError(Kind::ConnectionFailed,
                        QStringLiteral("%1 refused the connection or cannot be reached.").arg(who));
    } catch (const ex::socket_exception &) {
        throwConnectionLost(settings, stage);
    } catch (const ex::not_connected &) {
        throwConnectionLost(settings, stage);
    } catch (const vmime::exception &error) {
        // Socket errors that arrive as plain vmime::exception are recognised by their errno
        // prefix.
        if (isLostConnectionText(error.what()))
            throwConnectionLost(settings, stage);
        throw MailError(
            Kind::ProtocolError,
            QStringLiteral("%1 could not be used: %2").arg(who, technicalWords(settings, error)));
    } catch (const std::exception &error) {
        throw MailError(
            Kind::ProtocolError,
            QStringLiteral("%1 could not be used: %2").arg(who, technicalWords(settings, error)));
    } catch (...) {
        // Reached only for exceptions that derive from neither std::exception nor MailError, so
        // there is no text to show.
        throw MailError(Kind::ProtocolError,
                        QStringLiteral("%1 could not be used (unknown failure).").arg(who));
    }
}

} // namespace zumbex::mail::detail
