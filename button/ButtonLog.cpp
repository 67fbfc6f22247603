/*
 * Defines the button module's logging category, which passes only warnings and above by default.
 */
#include "button/ButtonLog.h"

Q_LOGGING_CATEGORY(lcButton, "trelvix.button", QtWarningMsg)
