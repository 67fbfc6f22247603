#pragma once
// Posted window messages: a QEvent that carries a message number and its two
// parameters, posted to an object that lives on the user-interface thread.
// PostMessage may be called from any thread.
#include <QEvent>
#include <cstdint>

class QObject;

namespace platform {

constexpr int WM_APP_CAMERA = 0x8000 + 1; // 32769: graph events and delivered stills
constexpr int WM_BUTTON_PRESSED = 0x400 + 101; // 1125: one press of the capture button

class MessageEvent : public QEvent {
public:
    MessageEvent(int message, std::uintptr_t wParam, std::intptr_t lParam);
    static QEvent::Type eventType();
    int message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// QCoreApplication::postEvent of a MessageEvent. Safe from any thread; a null
// target is ignored.
void PostMessage(QObject* target, int message, std::uintptr_t wParam, std::intptr_t lParam);

} // namespace platform
