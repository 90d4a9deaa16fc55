/*
 * Forwards the process-wide session abort to the socket layer's abortAllSockets.
 */
#include "core/mail/sessionabort.h"

#include "core/mail/mailsocket.h"

namespace zumbex::mail {

void abortAllMailSessions()
{
    detail::abortAllSockets();
}

} // namespace zumbex::mail
