// The application a user dictates into, for the paste tests: a window with one text field that has
// the focus. It writes "window <id>" once it is shown, then "text <base64>" after every change of
// the field's text, each on a line of its own.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Paste target"));
    field.resize(320, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString &text) {
        std::printf("text %s\n", text.toUtf8().toBase64().constData());
        std::fflush(stdout);
    });
    field.show();
    field.activateWindow();
    // Announced once the window is mapped, so the test can wait for it to become active.
    QTimer::singleShot(0, &field, [&field] {
        std::printf("window %llu\n", static_cast<unsigned long long>(field.winId()));
        std::fflush(stdout);
    });
    return QApplication::exec();
}
