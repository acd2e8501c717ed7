// The reference of the start-up benchmark: a plain Qt Widgets program with one window.
#include "startup_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    ExposeProbe probe;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain"));
    window.resize(1080, 760);
    window.show();
    return QApplication::exec();
}
