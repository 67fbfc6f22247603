/*
 * Keeps the one notification object of the button module. The object lives on the user-interface
 * thread and turns each posted button message into a 1 written through g_pButtonFlag.
 * EnsureButtonNotifyWindow makes it once, and a post routine deletes it when the application
 * object goes.
 */
#include "button/ButtonNotify.h"

#include "platform/Messages.h"

#include <QCoreApplication>
#include <QThread>

int* g_pButtonFlag = nullptr;

namespace {

// Owned by the user-interface thread; removed when the application object goes.
QObject* g_hButtonWnd = nullptr;

void DestroyButtonNotifyWindow()
{
    delete g_hButtonWnd;
    g_hButtonWnd = nullptr;
}

} // namespace

ButtonNotifyObject::ButtonNotifyObject(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("BrixelButtonDLL"));
}

bool ButtonNotifyObject::event(QEvent* event)
{
    if (event->type() == platform::MessageEvent::eventType()) {
        const auto* message = static_cast<const platform::MessageEvent*>(event);
        // Every message event is consumed here, even one other than WM_BUTTON_PRESSED, so none of
        // them reaches QObject::event.
        if (message->message == platform::WM_BUTTON_PRESSED && g_pButtonFlag)
            *g_pButtonFlag = 1;
        return true;
    }
    return QObject::event(event);
}

QObject* ButtonNotifyWindow() { return g_hButtonWnd; }

bool EnsureButtonNotifyWindow()
{
    if (g_hButtonWnd)
        return true;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    g_hButtonWnd = new ButtonNotifyObject;
    // The post routine runs as the application object is destroyed, so the object is deleted on
    // the thread that made it.
    qAddPostRoutine(DestroyButtonNotifyWindow);
    return true;
}
