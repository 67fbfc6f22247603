#pragma once
// The hidden notification object of the capture button: it lives on the
// user-interface thread and turns each posted WM_BUTTON_PRESSED into a 1 stored
// through g_pButtonFlag, so that the flag is only ever written on that thread.
#include <QObject>

// Address of the main window's button flag; set by the main window before it
// starts the button module. Null: presses are received and ignored.
extern int* g_pButtonFlag;

class ButtonNotifyObject : public QObject {
public:
    explicit ButtonNotifyObject(QObject* parent = nullptr); // object name "BrixelButtonDLL"

protected:
    bool event(QEvent* event) override;
};

// The module's one notification object (null until it is made).
QObject* ButtonNotifyWindow();

// Makes the notification object when there is none yet. It can only be made on
// the user-interface thread of a running application; false otherwise.
bool EnsureButtonNotifyWindow();
