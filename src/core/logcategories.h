#pragma once

#include <QLoggingCategory>

// One logging category per layer, so that a user's log can be filtered with
// QT_LOGGING_RULES (for example "zumbex.store.debug=true").
Q_DECLARE_LOGGING_CATEGORY(zumbexStore) // "zumbex.store": the data file
Q_DECLARE_LOGGING_CATEGORY(zumbexMail) // "zumbex.mail": mail sessions
Q_DECLARE_LOGGING_CATEGORY(zumbexPoll) // "zumbex.poll": the poll cycle
Q_DECLARE_LOGGING_CATEGORY(zumbexUi) // "zumbex.ui": windows and the tray
Q_DECLARE_LOGGING_CATEGORY(zumbexPlatform) // "zumbex.platform": desktop services, the keyring
