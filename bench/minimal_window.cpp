// The yardstick of the start-up bench: a Qt Widgets program that shows one empty window, nothing more.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
