/*
 * Shows widgets, grabs them as images and measures those images pixel by pixel. The rendering
 * helpers also save each picture under "screens" next to the executable, while the measuring ones
 * work on images passed in, apart from blackShareOnScreen(), which grabs the display itself.
 * partsLeftBehindByThemeSwitch() combines both: it compares a screen switched between appearances
 * with one opened afresh, and differingParts() names the widgets whose pixels differ. Showing and
 * grabbing need a running QApplication and a display.
 */
#include "support/ScreenRendering.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMap>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune::test {
namespace {

// Keeps the picture beside the test executable, for people to look at.
void keep(const QImage &image, Appearance appearance, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
    QDir().mkpath(folder);
    // The name "notes" in the dark appearance gives notes-dark.png, replacing the picture of an
    // earlier run. A failed save is not reported to the caller.
    image.save(u"%1/%2-%3.png"_s.arg(folder, name, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
}

} // namespace

QImage renderScreen(QWidget &screen, Appearance appearance, const QString &name, QSize size)
{
    screen.setPalette(paletteFor(appearance));
    screen.resize(size);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen)) {
        // A null image tells the caller that the window never showed.
        return {};
    }
    // Fades and the layout settle within a few event-loop turns.
    QTest::qWait(250);
    const QImage image = screen.grab().toImage();
    keep(image, appearance, name);
    return image;
}

QImage renderPanel(QWidget &panel, Appearance appearance, const QString &name)
{
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel)) {
        return {};
    }
    QTest::qWait(250);
    const QImage drawn = panel.grab().toImage();
    // The panel may leave parts transparent, so it is painted over the window background of the
    // appearance; RGB32 has no transparency of its own, and later pixel comparisons see the final
    // colours.
    QImage image(drawn.size(), QImage::Format_RGB32);
    // The ratio must match the grab's: a 300×200 panel at ratio 2 is grabbed as 600×400 pixels,
    // and on an image of ratio 1 it would be drawn into the top left quarter only.
    image.setDevicePixelRatio(drawn.devicePixelRatio());
    image.fill(SemanticColors::forAppearance(appearance).windowBackground);
    QPainter painter(&image);
    painter.drawImage(0, 0, drawn);
    // Painting has to end before the image is saved and returned.
    painter.end();
    keep(image, appearance, name);
    return image;
}

QImage keepDisplayPicture(const QRect &area, Appearance appearance, const QString &name)
{
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    // Only the area with a margin of 20 pixels is saved, but the whole display is returned, so
    // callers can measure elsewhere on it.
    keep(shown.copy(area.adjusted(-20, -20, 20, 20)), appearance, name);
    return shown;
}

DesktopBackdrop::DesktopBackdrop(const QColor &colour)
    : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colour);
    setPalette(colours);
    // Smaller than the screen: a window manager keeps a screen-sized window above all others.
    setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, -10, -10));
}

double blackShareOnScreen(const QRect &area, const QRegion &leftOut)
{
    const QImage image
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (image.isNull() || image.size() != area.size()) {
        // A failed grab, or one whose pixel size differs from the area as on a scaled display,
        // counts as entirely black, so a check for little black cannot pass on it.
        return 1;
    }
    qsizetype black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The brightest channel decides: (11, 11, 11) is black, (0, 0, 12) is not.
            const bool dark = std::max({ pixel.red(), pixel.green(), pixel.blue() }) < 12;
            // `leftOut` is in screen coordinates, hence the offset. Its pixels are never counted
            // as black but stay in the total: an all-black area with 40 of 100 pixels left out
            // gives 0.6.
            black += dark && !leftOut.contains(area.topLeft() + QPoint(x, y)) ? 1 : 0;
        }
    }
    return double(black) / double(image.width() * image.height());
}

double contrast(QColor first, QColor second)
{
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by
    // how bright the eye finds it. Alpha plays no part.
    const auto luminance = [](QColor colour) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    // Putting the lighter colour on top makes the order of arguments irrelevant. Black on white
    // gives 1.05 / 0.05 = 21, equal colours give 1.
    return std::max(a, b) / std::min(a, b);
}

double strongestChange(const QImage &before, const QImage &after)
{
    // 1 is the contrast of equal colours, so identical images return 1. `after` must be at least
    // as large as `before`, since it is read at the same positions.
    double strongest = 1;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            strongest = std::max(strongest, contrast(before.pixelColor(x, y), after.pixelColor(x, y)));
        }
    }
    return strongest;
}

double drawnShare(const QImage &image, const QColor &background, const QRect &area)
{
    // The area is in image pixels; what lies beyond the image is cut off and does not enter the
    // share.
    const QRect bounded = area.intersected(image.rect());
    if (bounded.isEmpty()) {
        return 0;
    }
    qsizetype drawn = 0;
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The channel differences are summed: 16 in each makes 48 and still counts as
            // background, one more in a single channel counts as drawn.
            if (qAbs(pixel.red() - background.red()) + qAbs(pixel.green() - background.green())
                    + qAbs(pixel.blue() - background.blue())
                > 48) {
                ++drawn;
            }
        }
    }
    return static_cast<double>(drawn) / static_cast<double>(bounded.width() * bounded.height());
}

double changedShare(const QImage &first, const QImage &second, const QRect &area)
{
    const QRect bounded = area.intersected(first.rect()).intersected(second.rect());
    if (bounded.isEmpty()) {
        return 0;
    }
    qsizetype changed = 0;
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            // Any difference counts, however faint, unlike the tolerance in drawnShare().
            changed += first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
        }
    }
    return double(changed) / double(bounded.width() * bounded.height());
}

int pixelsChangedOutside(const QImage &first, const QImage &second, const QRect &area)
{
    int changed = 0;
    // Only the overlap of the two images is compared, so a difference in size alone adds nothing.
    for (int y = 0; y < std::min(first.height(), second.height()); ++y) {
        for (int x = 0; x < std::min(first.width(), second.width()); ++x) {
            changed += !area.contains(x, y) && first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

QStringList differingParts(const QWidget &window, const QImage &first, const QImage &second)
{
    QMap<QString, int> differing;
    const qreal ratio = first.devicePixelRatio();
    const int width = std::min(first.width(), second.width());
    const int height = std::min(first.height(), second.height());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (first.pixel(x, y) == second.pixel(x, y)) {
                continue;
            }
            // Images are in device pixels, childAt() takes logical ones: at ratio 2, pixel 301
            // lies at 150. Where no child is found, the pixel belongs to the window itself.
            const QWidget *at = window.childAt(QPoint(int(x / ratio), int(y / ratio)));
            if (at == nullptr) {
                at = &window;
            }
            const QString name = at->accessibleName().isEmpty() ? at->objectName() : at->accessibleName();
            // Pixels are tallied by class and name, so widgets sharing both, such as unnamed
            // labels, end up in one entry.
            ++differing[u"%1 \"%2\""_s.arg(QString::fromLatin1(at->metaObject()->className()), name)];
        }
    }
    QStringList parts;
    for (auto it = differing.cbegin(); it != differing.cend(); ++it) {
        parts.append(u"%1: %2 pixels"_s.arg(it.key()).arg(it.value()));
    }
    return parts;
}

QStringList partsLeftBehindByThemeSwitch(const ScreenOpener &open, Appearance from, Appearance to, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
    QDir().mkpath(folder);
    // Three arguments fill %1 to %3 and leave %4 for the two later arg() calls, giving for
    // instance notes-dark-switched.png and notes-dark-opened.png.
    const QString path = u"%1/%2-%3-%4.png"_s.arg(folder, name, to == Appearance::dark ? u"dark"_s : u"light"_s);
    // Neither picture shows the keyboard focus: a caret blinks, and whether a caret or a ring shows at
    // all depends on which window of the shared display is active. A window that becomes active hands
    // the focus to its first field, and on a busy display it can become active again later: once it is
    // active, nothing in it may take the focus any more.
    const auto openUnfocused = [&open] {
        std::shared_ptr<QWidget> screen = open();
        if (screen) {
            QWidget *window = screen->window();
            window->activateWindow();
            static_cast<void>(QTest::qWaitForWindowActive(window));
            window->setFocusPolicy(Qt::NoFocus);
            for (QWidget *child : window->findChildren<QWidget *>()) {
                child->setFocusPolicy(Qt::NoFocus);
            }
            if (QWidget *focus = window->focusWidget()) {
                focus->clearFocus();
            }
            QTest::qWait(50);
        }
        return screen;
    };
    // Set before the screen is opened, so it is built in the first appearance and has to follow
    // the change while showing.
    QApplication::setPalette(paletteFor(from));
    QImage switched;
    {
        const std::shared_ptr<QWidget> screen = openUnfocused();
        if (!screen) {
            // Failures come back as an entry too, so an empty list means that both screens showed
            // and matched.
            return { u"the screen did not show in the first appearance"_s };
        }
        QApplication::setPalette(paletteFor(to));
        // What follows the change repaints within a few event-loop turns.
        QTest::qWait(300);
        switched = screen->grab().toImage();
    }
    switched.save(path.arg(u"switched"_s));
    // The application palette is still that of `to`, so this screen is built in it from the start;
    // the palette also stays so after the return.
    const std::shared_ptr<QWidget> screen = openUnfocused();
    if (!screen) {
        return { u"the screen did not show in the second appearance"_s };
    }
    const QImage opened = screen->grab().toImage();
    opened.save(path.arg(u"opened"_s));
    // Checked here because differingParts() looks only at the overlap.
    if (switched.size() != opened.size()) {
        return { u"the switched screen is %1×%2, the one opened %3×%4"_s.arg(switched.width())
                     .arg(switched.height())
                     .arg(opened.width())
                     .arg(opened.height()) };
    }
    return differingParts(*screen, switched, opened);
}

QRect stepColumn(const QImage &image)
{
    // A centred column at most 400 pixels wide and as tall as the image: a width of 1000 gives x
    // 300 to 699, a width of 300 the whole image.
    const int width = std::min(400, image.width());
    return { (image.width() - width) / 2, 0, width, image.height() };
}

} // namespace kestrelune::test
