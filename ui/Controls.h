#pragma once
// What both windows make their controls from, and how both route mouse presses.
// Each control carries its id as object name: the windows find their controls by
// it, and so do the tests.
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QEvent;
class QMouseEvent;
class QObject;
class QTimer;

namespace ui {

// A control of type T (a button, a check box, a label) with its text (UTF-8) and
// its id as object name, at rect of parent.
template <typename T> T* MakeControl(QWidget* parent, int id, const char* text, const QRect& rect)
{
    T* control = new T(QString::fromUtf8(text), parent);
    control->setObjectName(QString::number(id));
    control->setGeometry(rect);
    return control;
}

// The direct child of window whose id is id, or nullptr.
QWidget* FindControl(const QWidget* window, int id);

// A single-shot timer of owner: the windows start their timers again on each tick
// when they want another.
QTimer* MakeSingleShotTimer(QObject* owner);

// The widget that event presses with the left button, or nullptr when event is
// something else: what the windows' application-wide pre-filters look at.
QWidget* LeftPressTarget(QObject* watched, QEvent* event);

// onLeft or onRight with the press's position in the window, by its button (other
// buttons call neither).
void DispatchPress(const QMouseEvent& event, const std::function<void(const QPoint&)>& onLeft,
    const std::function<void(const QPoint&)>& onRight);

} // namespace ui
