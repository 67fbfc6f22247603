/*
 * Helpers the windows share for their controls: finding a control by the decimal id kept as its
 * object name, making single-shot timers, and sorting mouse presses by button.
 */
#include "ui/Controls.h"

#include <QMouseEvent>
#include <QTimer>

namespace ui {

QWidget* FindControl(const QWidget* window, int id)
{
    // Only direct children are searched, so a control placed inside a nested widget is not found;
    // id 42 is looked up as the name "42".
    return window->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QTimer* MakeSingleShotTimer(QObject* owner)
{
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    return timer;
}

QWidget* LeftPressTarget(QObject* watched, QEvent* event)
{
    // The checks short-circuit, so the casts to QMouseEvent and QWidget happen only on a left
    // press of a widget.
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()
        || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return nullptr;
    return static_cast<QWidget*>(watched);
}

void DispatchPress(const QMouseEvent& event, const std::function<void(const QPoint&)>& onLeft,
    const std::function<void(const QPoint&)>& onRight)
{
    if (event.button() == Qt::LeftButton)
        onLeft(event.position().toPoint());
    else if (event.button() == Qt::RightButton)
        onRight(event.position().toPoint());
}

} // namespace ui
