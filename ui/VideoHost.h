#pragma once
// The host of the live video: a child window with a one-pixel border whose client
// area the video fills. Mouse presses on the video stop here, as they would at a
// window of their own, instead of reaching the main window's handlers.
#include <QFrame>
#include <QMouseEvent>

class VideoHost : public QFrame {
public:
    explicit VideoHost(QWidget* parent)
        : QFrame(parent)
    {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};
