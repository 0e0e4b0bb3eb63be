#pragma once

#include "ui/EditorTextView.h"

#include <QSizePolicy>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

// The state every editor's delegate keeps: the text the view last showed, and the flag that tells
// the coordinator's own writes of the view from the user's edits.
class EditorTextCoordinator : public EditorTextDelegate {
public:
    // Every edit the view allows is accepted.
    bool shouldChangeText(EditorTextView &view, TextRange range, const QString &replacement) override;

    bool isApplyingText = false;
    QString lastAppliedText;

protected:
    // Runs `show`, which writes the view, as the coordinator's own write; `text` is then what the view
    // last showed, and goes to the binding when `writeBinding` asks and the binding holds another.
    void applying(
        const QString &text, const TextBinding &binding, bool writeBinding, const std::function<void()> &show);
};

// A coordinator of a hosting wrapper: `parent` is the latest wrapper value, whose binding edits are
// written to.
template <typename Wrapper> class EditorWrapperCoordinator : public EditorTextCoordinator {
public:
    explicit EditorWrapperCoordinator(Wrapper parent)
        : parent(std::move(parent))
    {
    }

    Wrapper parent;
};

// The widget that hosts an editor's text view: it keeps the text the owner binds, sizes itself to
// the height the editor reports for a width, gives the hosted view all of its room and passes the
// keyboard focus on to the text view. The text is the binding: `setText` is a write from outside,
// `textEdited` reports each write of the editor itself. A subclass makes its coordinator and text
// view and hands them over with `host`.
class EditorHostView : public QWidget {
    Q_OBJECT

public:
    ~EditorHostView() override;

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    EditorHostView(QString text, QSizePolicy::Policy verticalPolicy, QWidget *parent);

    // Takes the coordinator, the widget that fills the host (the text view or a scroll view around
    // it) and the text view that gets the focus.
    void host(std::unique_ptr<EditorTextDelegate> coordinator, QWidget *hosted, EditorTextView *textView);
    // The binding the coordinator writes the user's edits through.
    [[nodiscard]] TextBinding textBinding();

    // Shows the host's values in the text view again.
    virtual void updateTextView() = 0;
    // The editor's height for the width.
    [[nodiscard]] virtual int fittingHeight(int width) const = 0;
    // The width asked for before the host has one of its own.
    [[nodiscard]] virtual int idealWidth() const;
    // The text view's content changed its height.
    virtual void textContentSizeChanged();
    // The host took a new size and its hosted view with it.
    virtual void hostResized();

    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    // The text view refers to the coordinator as its delegate until it goes, so the hosted view goes
    // first.
    std::unique_ptr<EditorTextDelegate> m_coordinator;
    QWidget *m_hosted = nullptr;
    EditorTextView *m_textView = nullptr;
};

} // namespace kestrelune
