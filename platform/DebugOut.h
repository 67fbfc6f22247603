#pragma once
// The program's debug channel: silent unless the logging category "trelvix.debug"
// is enabled. Qt reads a trailing ".debug" of a rule as the message type, so the rule
// names the category and the type: QT_LOGGING_RULES="trelvix.debug.debug=true".
// Tests can tap it.
#include <QLoggingCategory>
#include <functional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcTrelvixDebug)

namespace platform {

// Writes one text to the debug channel (the program's OutputDebugString).
void OutputDebugString(const std::string& text);

// Tests: every text written is also handed to the tap (any thread). Null removes it.
using DebugTap = std::function<void(const std::string&)>;
void SetDebugTap(DebugTap tap);

} // namespace platform
