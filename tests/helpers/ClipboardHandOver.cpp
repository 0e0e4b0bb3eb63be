// An application that ends right after it has handed its clipboard to the clipboard keeper, for the
// keeper's tests. Usage: kestrelune_clipboard_handover FORMAT FILE [FORMAT FILE ...]: it puts each
// FORMAT with the bytes of its FILE on the clipboard, hands them over as the application does when it
// ends, and writes "kept", "failed" or "not needed" on standard output. Exits with 0 once kept.

#include "platform/x11/ClipboardKeeper.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

using kestrelune::x11::ClipboardKeeper;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || arguments.size() % 2 != 0) {
        return 2;
    }
    ClipboardKeeper::Formats formats;
    auto *content = new QMimeData;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        QFile file(arguments.at(i + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            return 2;
        }
        const QByteArray bytes = file.readAll();
        content->setData(arguments.at(i), bytes);
        formats.append({ arguments.at(i), bytes });
    }
    QGuiApplication::clipboard()->setMimeData(content);
    const ClipboardKeeper::HandOver handOver = ClipboardKeeper::handOver(formats);
    std::puts(handOver == ClipboardKeeper::HandOver::kept   ? "kept"
            : handOver == ClipboardKeeper::HandOver::failed ? "failed"
                                                            : "not needed");
    return handOver == ClipboardKeeper::HandOver::kept ? 0 : 1;
}
