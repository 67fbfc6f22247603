#pragma once
// The system's default locale (not the user's environment): LANG, else LC_MESSAGES,
// from /etc/default/locale, else /etc/locale.conf. TRELVIX_SYSTEM_LOCALE_FILE
// points the lookup at another file (tests).
#include <string>

namespace platform {

// The locale name from the system locale file, e.g. "ja_JP.UTF-8"; "" when none.
std::string SystemLocaleName();

// True when the system locale's language is Japanese ("ja", "ja_JP", "ja_JP.UTF-8"...).
bool SystemLocaleIsJapanese();

} // namespace platform
