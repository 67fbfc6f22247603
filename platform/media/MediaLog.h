#pragma once
// The media layer's logging category ("trelvix.media"), silent unless enabled.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)
