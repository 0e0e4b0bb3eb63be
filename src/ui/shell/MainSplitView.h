#pragma once

#include "foundation/Cancellation.h"
#include "ui/shell/MainContainerView.h"

#include <QWidget>

namespace kestrelune {

// The main window's frame for a signed-in user: the container on the window's background, and the
// current user refreshed when the frame is first shown and whenever signing in or out changes it.
// Main thread only.
class MainSplitView : public QWidget {
    Q_OBJECT

public:
    explicit MainSplitView(MainContainerView::Dependencies dependencies, QWidget *parent = nullptr);
    ~MainSplitView() override;

    [[nodiscard]] MainContainerView &container() const { return *m_container; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshCurrentUser();

    AuthViewModel &m_authViewModel;
    MainContainerView *m_container;
    TaskHandle m_userRefresh;
    bool m_hasBeenShown = false;
};

} // namespace kestrelune
