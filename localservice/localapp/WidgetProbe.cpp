#include "WidgetProbe.h"

#include "ui/dictation/DictationListView.h"
#include "ui/notes/DurationPill.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/RecordingRow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace kestrelune::localapp {
namespace {

QString textOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        return label->text();
    }
    if (const auto *line = qobject_cast<const QLineEdit *>(widget)) {
        return line->text();
    }
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
        return edit->toPlainText();
    }
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget)) {
        return edit->toPlainText();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        return button->text();
    }
    return widget->accessibleName();
}

QJsonObject describe(const QWidget *widget)
{
    const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return { { u"class"_s, QString::fromLatin1(widget->metaObject()->className()) }, { u"x"_s, area.x() },
        { u"y"_s, area.y() }, { u"width"_s, area.width() }, { u"height"_s, area.height() },
        { u"text"_s, textOf(widget) } };
}

// Widgets of windows on screen only: a hidden page of a stack keeps its widgets, and a minimised
// window its visibility.
bool onScreen(const QWidget *widget)
{
    return widget->isVisible() && widget->window()->isVisible() && !widget->window()->isMinimized()
        && !widget->visibleRegion().isEmpty();
}

QJsonObject answer(const QString &request)
{
    const QString kind = request.section(u' ', 0, 0);
    const QString words = request.section(u' ', 1);
    if (words.isEmpty()) {
        return {};
    }
    if (kind == u"button"_s) {
        // A dialog's buttons may repeat the words of what opened it.
        QWidget *dialog = QApplication::activeModalWidget();
        for (const QAbstractButton *button :
            dialog ? dialog->findChildren<QAbstractButton *>() : QList<QAbstractButton *>()) {
            if (onScreen(button) && QString(button->text()).remove(u'&') == words) {
                return describe(button);
            }
        }
        return {};
    }
    for (QWidget *widget : QApplication::allWidgets()) {
        if (!onScreen(widget)) {
            continue;
        }
        // The notes of a list are painted, not widgets of their own.
        if (const auto *list = qobject_cast<const RecordingListView *>(widget); list && kind == u"note"_s) {
            if (const std::optional<QRect> row = list->rowRect(words)) {
                const QPoint corner = list->viewport()->mapToGlobal(row->topLeft());
                return { { u"class"_s, u"RecordingRow"_s }, { u"x"_s, corner.x() }, { u"y"_s, corner.y() },
                    { u"width"_s, row->width() }, { u"height"_s, row->height() }, { u"text"_s, words } };
            }
        }
        if (auto *list = qobject_cast<RecordingListView *>(widget); list && kind == u"pill"_s) {
            const std::optional<QRect> row = list->rowRect(words);
            RecordingRow *painted = list->row(words);
            if (const std::optional<QRect> pill
                = row && painted ? painted->pillRect(*row, list->previews()) : std::nullopt) {
                const QPoint corner = list->viewport()->mapToGlobal(pill->topLeft());
                return { { u"class"_s, u"DurationPill"_s }, { u"x"_s, corner.x() }, { u"y"_s, corner.y() },
                    { u"width"_s, pill->width() }, { u"height"_s, pill->height() },
                    { u"text"_s, painted->durationPill()->text() } };
            }
        }
        if (const auto *list = qobject_cast<const RecordingListView *>(widget);
            list && kind == u"notes"_s && list->contentState() == RecordingListView::ContentState::list) {
            QStringList ids;
            for (const RecordingRow *row : list->rows()) {
                ids.append(row->recording().id);
            }
            QJsonObject described = describe(list);
            described.insert(u"text"_s, ids.join(u'\n'));
            return described;
        }
        if (const auto *history = qobject_cast<const DictationListView *>(widget); history && kind == u"dictations"_s) {
            QStringList transcripts;
            for (const DictationDateSection &section : history->sections()) {
                for (const Dictation &dictation : section.dictations) {
                    transcripts.append(dictation.transcript);
                }
            }
            QJsonObject described = describe(history);
            described.insert(u"text"_s, transcripts.join(u'\n'));
            return described;
        }
        const bool matches = (kind == u"name"_s && (widget->objectName() == words || widget->accessibleName() == words))
            || (kind == u"text"_s && textOf(widget).contains(words))
            || (kind == u"class"_s && widget->inherits(words.toLatin1().constData()));
        if (matches) {
            return describe(widget);
        }
        // The entries of an open menu are no widgets of their own.
        if (const auto *menu = qobject_cast<const QMenu *>(widget); menu && kind == u"entry"_s) {
            for (QAction *action : menu->actions()) {
                if (action->isVisible() && QString(action->text()).remove(u'&').contains(words)) {
                    const QRect area = menu->actionGeometry(action);
                    return { { u"class"_s, u"QAction"_s }, { u"x"_s, menu->mapToGlobal(area.topLeft()).x() },
                        { u"y"_s, menu->mapToGlobal(area.topLeft()).y() }, { u"width"_s, area.width() },
                        { u"height"_s, area.height() }, { u"text"_s, action->text() } };
                }
            }
        }
    }
    return {};
}

} // namespace

WidgetProbe::WidgetProbe(const QString &path)
    : m_server(new QLocalServer)
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qWarning("The widget probe cannot listen: %s", qPrintable(m_server->errorString()));
        return;
    }
    QObject::connect(m_server, &QLocalServer::newConnection, m_server, [server = m_server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QString request = QString::fromUtf8(socket->readLine()).trimmed();
                    socket->write(QJsonDocument(answer(request)).toJson(QJsonDocument::Compact) + '\n');
                }
            });
        }
    });
}

WidgetProbe::~WidgetProbe()
{
    delete m_server;
}

} // namespace kestrelune::localapp
