/*
 * Defines the five per-layer logging categories the header declares, each under its "zumbex."
 * name.
 */
#include "core/logcategories.h"

// Each category needs exactly one definition in the program, given here.
Q_LOGGING_CATEGORY(zumbexStore, "zumbex.store")
Q_LOGGING_CATEGORY(zumbexMail, "zumbex.mail")
Q_LOGGING_CATEGORY(zumbexPoll, "zumbex.poll")
Q_LOGGING_CATEGORY(zumbexUi, "zumbex.ui")
Q_LOGGING_CATEGORY(zumbexPlatform, "zumbex.platform")
