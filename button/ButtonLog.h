#pragma once
// Diagnostics of the capture button module; silent unless "trelvix.button.debug" is enabled.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcButton)
