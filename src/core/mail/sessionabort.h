#pragma once

namespace zumbex::mail {

// Shuts down the socket of every mail session open in the process, from any
// thread: a session blocked in a read or write fails at once (MailError)
// instead of waiting out its time-out. Used when the program quits.
void abortAllMailSessions();

} // namespace zumbex::mail
