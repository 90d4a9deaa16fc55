#include "core/mail/sessionabort.h"

namespace zumbex::mail {

void abortAllMailSessions()
{
    // Sessions are not tracked yet: nothing to shut down.
}

} // namespace zumbex::mail
