// How the windows look: what is drawn where, in which colours and at which sizes.
#include "Theme/ThemeManager.h"
#include "ViewTestSupport.h"
#include "Views/SidebarView.h"
#include "Views/SymbolView.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QImage>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

// Puts the application in the theme's style and palette for the test's life.
class ThemeScope {
public:
    explicit ThemeScope(ThemeManager::Theme theme) : saved_(QApplication::palette()) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(ThemeManager::palette(theme));
    }
    ~ThemeScope() { QApplication::setPalette(saved_); }

private:
    QPalette saved_;
};

QColor over(const QColor& top, const QColor& bottom) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

const char* themeName(ThemeManager::Theme theme) {
    return theme == ThemeManager::Theme::dark ? "dark" : "light";
}

// The "no key" symbol of the empty sidebar is drawn with a gap around its slash. The
// gap must show the sidebar behind it: no pixel of the symbol's square may be darker
// (or lighter) than both the background and the symbol's own colour, nor transparent.
TEST(SymbolRendering, TheEmptySidebarSymbolShowsTheBackgroundThroughItsGap) {
    for (const auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        ThemeScope scope(theme);
        ContentHarness h;
        h.list({});
        SidebarView* sidebar = h.view.sidebar();
        ASSERT_TRUE(sidebar->isShowingPlaceholder());
        SymbolView* symbol = nullptr;
        for (SymbolView* candidate : sidebar->findChildren<SymbolView*>())
            if (candidate->symbol() == Symbol::KeySlash && candidate->isVisible()) symbol = candidate;
        ASSERT_NE(symbol, nullptr);

        const QImage shot = h.view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal ratio = shot.devicePixelRatio();
        const QRect area(symbol->mapTo(&h.view, QPoint(0, 0)) * ratio, symbol->size() * ratio);
        const QColor background = shot.pixelColor(area.left() - 3, area.center().y());
        const QColor ink = over(ViewStyle::color(ViewStyle::Tone::Secondary), background);
        const int low = qMin(background.lightness(), ink.lightness()) - 6;
        const int high = qMax(background.lightness(), ink.lightness()) + 6;
        int inked = 0;
        int outside = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                if (pixel.alpha() < 255 || pixel.lightness() < low || pixel.lightness() > high) ++outside;
                if (qAbs(pixel.lightness() - background.lightness()) > 20) ++inked;
            }
        }
        EXPECT_GT(inked, 20) << "the symbol is drawn";
        EXPECT_EQ(outside, 0) << "pixels darker than the symbol, lighter than the background, or see-through";
    }
}

}  // namespace
