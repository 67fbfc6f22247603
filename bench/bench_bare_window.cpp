// The fixed base of a Qt Widgets process, for bench_footprint: a QApplication
// with one 640 x 480 QWidget shown, and nothing else. It runs until it is
// killed.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
