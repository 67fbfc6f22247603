// Shared main for every test program: one QApplication for the whole run, so that
// tests may create windows, post events and run timers.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trelvix"));
    return RUN_ALL_TESTS();
}
