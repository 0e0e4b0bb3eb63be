// The start-up test's yardstick: an empty window of the application's main window's size, shown the
// way the application shows its first, so the test knows what painting one first frame costs the main
// thread on this machine now. The local application's stall watch writes every stall of the main
// thread to the file named by the one argument; the program ends a second after it started.

#include "StallWatch.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <chrono>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        return 2;
    }
    const kestrelune::localapp::StallWatch stalls(QString::fromLocal8Bit(argv[1]));
    QMainWindow window;
    window.resize(1000, 720);
    window.setCentralWidget(new QWidget);
    window.show();
    QTimer::singleShot(std::chrono::seconds(1), &application, &QCoreApplication::quit);
    return QApplication::exec();
}
