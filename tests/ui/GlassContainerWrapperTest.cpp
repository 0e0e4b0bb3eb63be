#include "ui/GlassContainerWrapper.h"
#include "support/TestMain.h"

#include <QTest>
#include <QTextEdit>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class GlassContainerWrapperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contentIsLaidOutAsWithoutTheWrapper()
    {
        auto *content = new QTextEdit;
        const QSize contentHint = content->sizeHint();
        GlassContainerWrapper wrapper(12, content);
        QCOMPARE(wrapper.content(), content);
        QCOMPARE(wrapper.spacing(), 12.0);
        QCOMPARE(wrapper.sizeHint(), contentHint);

        wrapper.resize(240, 160);
        wrapper.show();
        QCOMPARE(content->geometry(), QRect(0, 0, 240, 160));
    }
};

KESTRELUNE_TEST_CLASS(GlassContainerWrapperTest)
#include "GlassContainerWrapperTest.moc"
