/*
 * Registers the built-in Qt resources at most once, even across threads, through std::call_once,
 * and builds the application icon from its eight PNG sizes after registering them.
 */
#include "res/Resources.h"

#include <QString>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitResourcesOnce() { Q_INIT_RESOURCE(trelvix); }

void InitTrelvixResources()
{
    static std::once_flag once;
    std::call_once(once, InitResourcesOnce);
}

QIcon LoadTrelvixIcon()
{
    InitTrelvixResources();
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/res/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}
