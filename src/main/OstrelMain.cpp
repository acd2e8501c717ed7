/*
 * Entry of the app: it sets up the heap and memory protection, then makes the application object.
 */
#include "platform/Heap.h"
#include "platform/Process.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    ostrel::platform::Heap::configure();
    ostrel::platform::Process::protectMemory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    return 0;
}
