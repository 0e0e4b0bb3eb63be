#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelune"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrelune"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
