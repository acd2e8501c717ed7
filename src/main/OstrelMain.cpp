#include "platform/Heap.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    ostrel::platform::Heap::configure();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    return 0;
}
