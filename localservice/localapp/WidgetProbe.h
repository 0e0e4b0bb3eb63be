#pragma once

#include <QString>

class QLocalServer;

namespace kestrelune::localapp {

// Tells a test driving this program from outside where its widgets are, so the test clicks what a
// person would click by name rather than by a guessed position. One request per line:
//   "name <object or accessible name>"  the first visible widget so named
//   "text <words>"                      the first visible widget whose text holds the words
//   "entry <words>"                     the first entry of an open menu whose text holds the words
//   "note <id>"                         the row of the note in the list on screen
//   "pill <id>"                         the duration pill of that row
//   "notes listed"                      the list on screen once loaded, its text the ids of its notes,
//                                       one a line
//   "dictations listed"                 the dictation history on screen, its text their words, one a line
//   "button <text>"                     the button of that text in the dialog in front
//   "class <class name>"                the first visible widget of the class (namespace included)
// each answered with one line of JSON: the widget's class, its rectangle on the screen and its text,
// or an empty object when none matches.
class WidgetProbe {
public:
    // Listens on the local socket at `path`; nothing happens when it cannot.
    explicit WidgetProbe(const QString &path);
    ~WidgetProbe();
    WidgetProbe(const WidgetProbe &) = delete;
    WidgetProbe &operator=(const WidgetProbe &) = delete;

private:
    QLocalServer *m_server;
};

} // namespace kestrelune::localapp
