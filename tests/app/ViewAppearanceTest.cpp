// How the windows look: what is drawn where, in which colours and at which sizes.
#include "App/AboutWindow.h"
#include "FakeUpdateChecker.h"
#include "Resources/AppResources.h"
#include "Theme/ThemeManager.h"
#include "Updates/UpdateControl.h"
#include "Updates/UpdateViewModel.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewTestSupport.h"
#include "Views/CredentialsView.h"
#include "Views/DetailView.h"
#include "Views/ResetView.h"
#include "Views/SegmentedControl.h"
#include "Views/SidebarView.h"
#include "Views/SymbolView.h"
#include "Views/TouchGateView.h"
#include "Widgets/ToneLabel.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QColor>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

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

// A translucent colour as it looks composited over an opaque one, worked out here rather
// than taken from the painting code under test.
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

// WCAG contrast of a (possibly translucent) text colour over an opaque background.
double contrast(const QColor& text, const QColor& background) {
    return ViewStyle::contrast(over(text, background), background);
}

// Every text colour of both themes, on each background the windows draw it on, reaches
// 4.5:1 (large titles included, though 3:1 would do for them).
TEST(Readability, EveryTextColourReachesFourAndAHalfToOneOnItsBackground) {
    using ViewStyle::Tone;
    for (const auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        ThemeScope scope(theme);
        const QPalette pal = QApplication::palette();
        const QColor window = pal.color(QPalette::Window);
        const QColor base = pal.color(QPalette::Base);
        const QColor card = ViewStyle::cardBackground();
        const QColor sidebar = ViewStyle::sidebarBackground();
        const QColor bar = ViewStyle::statusBarBackground();
        const QColor button = pal.color(QPalette::Button);
        const struct {
            const char* text;
            QColor colour;
            const char* on;
            QColor background;
        } pairs[] = {
            {"primary", ViewStyle::color(Tone::Primary), "window", window},
            {"primary", ViewStyle::color(Tone::Primary), "card", card},
            {"primary", ViewStyle::color(Tone::Primary), "sidebar", sidebar},
            {"text", pal.color(QPalette::Text), "base", base},
            {"secondary", ViewStyle::color(Tone::Secondary), "window", window},
            {"secondary", ViewStyle::color(Tone::Secondary), "card", card},
            {"secondary", ViewStyle::color(Tone::Secondary), "sidebar", sidebar},
            {"secondary", ViewStyle::color(Tone::Secondary), "status bar", bar},
            {"tertiary", ViewStyle::color(Tone::Tertiary), "card", card},
            {"red", ViewStyle::color(Tone::Red), "window", window},
            {"red", ViewStyle::color(Tone::Red), "card", card},
            {"red", ViewStyle::color(Tone::Red), "button", button},
            {"green", ViewStyle::color(Tone::Green), "window", window},
            {"green", ViewStyle::color(Tone::Green), "card", card},
            {"orange", ViewStyle::color(Tone::Orange), "card", card},
            {"accent", ViewStyle::color(Tone::Accent), "card", card},
            {"accent", ViewStyle::color(Tone::Accent), "window", window},
            {"link", pal.color(QPalette::Link), "window", window},
            {"placeholder", pal.color(QPalette::PlaceholderText), "base", base},
            {"button text", pal.color(QPalette::ButtonText), "button", button},
            {"highlighted text", pal.color(QPalette::HighlightedText), "highlight",
             pal.color(QPalette::Highlight)},
            {"selected row caption", ViewStyle::selectedSecondary(), "highlight",
             pal.color(QPalette::Highlight)},
            {"tooltip", pal.color(QPalette::ToolTipText), "tooltip", pal.color(QPalette::ToolTipBase)},
        };
        for (const auto& pair : pairs)
            EXPECT_GE(contrast(pair.colour, pair.background), 4.5) << pair.text << " on " << pair.on;
    }
}

// The colour counted most often.
QRgb mostFrequent(const QHash<QRgb, int>& counts) {
    QRgb colour = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) std::tie(colour, most) = std::pair(it.key(), it.value());
    return colour;
}

// The contrast of text as painted in an area of a shot: the area's most frequent colour is
// the background, the pixel that stands out most from it is the text's ink.
double paintedContrast(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
    const QRgb background = mostFrequent(counts);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = qMax(best, contrast(QColor::fromRgb(it.key()), QColor::fromRgb(background)));
    return best;
}

// The reset of key (listed first, the others after it) past its replug, its call running: the
// state that locks the sidebar's selection.
void runTheResetOf(ContentHarness& h, const DeviceRow& key, const QList<DeviceRow>& others) {
    DetailView* detail = h.view.detail();
    detail->setSelectedTab(DetailView::Tab::reset);
    detail->resetView()->proceedButton()->click();
    drainPostedEvents();
    h.poll(others);
    h.poll(QList<DeviceRow>{key} + others);
    detail->resetView()->continueButton()->click();
    drainPostedEvents();
}

// While a reset call runs, the sidebar's selection and the tab picker are locked: the
// selected key's name and the selected tab's title still read at 4.5:1 or more, as painted.
TEST(Readability, LockedSelectionAndTabPickerAsPainted) {
    for (const auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        ThemeScope scope(theme);
        ContentHarness h;
        const DeviceRow own = sample::ownKey();
        const DeviceRow other = sample::otherKey();
        h.list({own, other});
        h.unlock(own);
        DetailView* detail = h.view.detail();
        runTheResetOf(h, own, {other});
        QListWidget* list = h.view.sidebar()->list();
        ASSERT_FALSE(list->isEnabled());
        ASSERT_FALSE(detail->tabPicker()->isEnabled());

        // The selected row's name: right of its icon, in the upper line of the row.
        const QImage rows = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = rows.devicePixelRatio();
        const QRect row = list->visualItemRect(list->currentItem());
        ASSERT_TRUE(list->currentItem()->isSelected());
        const QRect name(row.left() + 50, row.top() + 4, 90, row.height() - 8);
        EXPECT_GE(paintedContrast(rows, QRect(name.topLeft() * ratio, name.size() * ratio)), 4.5)
            << "the locked selected row";

        // The selected tab's title and another one.
        SegmentedControl* picker = detail->tabPicker();
        const QImage tabs = picker->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int index : {static_cast<int>(DetailView::Tab::reset), static_cast<int>(DetailView::Tab::pin)}) {
            const QRect segment = picker->segmentRect(index).adjusted(10, 6, -10, -6);
            EXPECT_GE(paintedContrast(tabs, QRect(segment.topLeft() * ratio, segment.size() * ratio)), 4.5)
                << "the locked picker's title " << index;
        }
    }
}

// The buttons that destroy data ("Reset this key", a passkey's Delete and the confirmation's
// Delete) are drawn in red on the button's own face: that text reads at 4.5:1 or more as
// painted, in both themes.
TEST(Readability, DestructiveButtonsAsPainted) {
    for (const auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        ThemeScope scope(theme);
        ContentHarness h;
        const DeviceRow own = sample::ownKey();
        h.list({own});
        h.unlock(own);
        DetailView* detail = h.view.detail();

        h.openPasskeys(sample::parties(), sample::credentials());
        CredentialsView* page = detail->credentialsView();
        ASSERT_FALSE(page->credentialRows().isEmpty());
        QPushButton* rowDelete =
            page->credentialRows().first()->findChild<QPushButton*>(QStringLiteral("delete"));
        page->beginDelete(sample::credentials().first());
        drainPostedEvents();
        ASSERT_NE(page->deleteAlert(), nullptr);
        QPushButton* confirm = page->deleteAlert()->findChild<QPushButton*>(QStringLiteral("confirmDelete"));
        detail->setSelectedTab(DetailView::Tab::reset);
        QPushButton* resetThisKey = detail->resetView()->proceedButton();

        const struct {
            const char* name;
            QPushButton* button;
        } buttons[] = {
            {"reset this key", resetThisKey}, {"passkey delete", rowDelete}, {"confirm delete", confirm}};
        for (const auto& b : buttons) {
            ASSERT_NE(b.button, nullptr) << b.name;
            const QImage shot = b.button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = shot.devicePixelRatio();
            // The face inside the frame, where the title is.
            const QRect face = b.button->rect().adjusted(5, 5, -5, -5);
            EXPECT_GE(paintedContrast(shot, QRect(face.topLeft() * ratio, face.size() * ratio)), 4.5)
                << b.name;
        }
    }
}

// How far the product image's dark body stands out from what is painted around it in an area of
// a shot: the body's colour (the image's most frequent opaque one) against the most frequent
// colour two device pixels beyond it above, below and to its left. 0 when no body is painted.
double productBodyContrast(const QImage& shot, const QRect& area) {
    const QImage image = AppResources::productImage()->toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb body = ViewStyle::mainColour(image).rgb();
    const auto isBody = [&](QRgb pixel) {
        return qAbs(qRed(pixel) - qRed(body)) + qAbs(qGreen(pixel) - qGreen(body)) +
                   qAbs(qBlue(pixel) - qBlue(body)) <
               12;
    };
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isBody(shot.pixel(x, y))) found |= QRect(x, y, 1, 1);
    if (found.width() < 4) return 0;
    const QRect around = found.adjusted(-2, -2, 0, 2);
    QHash<QRgb, int> beyond;
    for (int x = around.left(); x <= found.center().x(); ++x) {
        ++beyond[shot.pixel(x, around.top())];
        ++beyond[shot.pixel(x, around.bottom())];
    }
    for (int y = found.top(); y <= found.bottom(); ++y) ++beyond[shot.pixel(around.left(), y)];
    return contrast(QColor::fromRgb(body), QColor::fromRgb(mostFrequent(beyond)));
}

// The product image's dark body stands out from what the about window paints around it: at
// least 3:1 just above, below and left of the body, in both themes.
TEST(Readability, AboutWindowIconAsPainted) {
    ASSERT_TRUE(AppResources::productImage().has_value());
    const QIcon savedIcon = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon(*AppResources::productImage()));
    ViewTestEnvironment env;
    FakeUpdateChecker checker;
    ManualScheduler scheduler;
    UpdateViewModel updates(&checker, &scheduler, [](const QString&) {});
    AboutWindow window(env.localization(), updates);
    window.show();
    // One window through light, dark and light again: it follows a theme switch while open.
    for (const auto theme :
         {ThemeManager::Theme::light, ThemeManager::Theme::dark, ThemeManager::Theme::light}) {
        SCOPED_TRACE(themeName(theme));
        ThemeScope scope(theme);
        drainPostedEvents();
        auto* icon = window.findChild<QLabel*>(QStringLiteral("aboutIcon"));
        ASSERT_NE(icon, nullptr);
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = shot.devicePixelRatio();
        const QRect area(icon->mapTo(&window, QPoint(0, 0)) * ratio, icon->size() * ratio);
        EXPECT_GE(productBodyContrast(shot, area), 3.0);
    }
    QApplication::setWindowIcon(savedIcon);
}

// The sidebar's icon of one of the maker's own keys (the product image) stands out at 3:1 or
// more from what its row paints behind it: the sidebar, the selection, a locked selection; so
// does the key symbol of another key.
TEST(Readability, SidebarProductIconAsPainted) {
    ASSERT_TRUE(AppResources::productImage().has_value());
    for (const auto theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
        ThemeScope scope(theme);
        ContentHarness h;
        const DeviceRow own = sample::ownKey();
        const DeviceRow second = sample::ownKey(QStringLiteral("/dev/hidraw4"));
        h.list({own, second, sample::otherKey()});
        h.unlock(own);
        QListWidget* list = h.view.sidebar()->list();
        {
            SCOPED_TRACE(std::string(themeName(theme)) + ", key symbol");
            const QImage rows = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = rows.devicePixelRatio();
            const QRect row = list->visualItemRect(list->item(2));
            const QRect icon(row.left() + 14, row.top() + 4, 26, row.height() - 8);
            EXPECT_GE(paintedContrast(rows, QRect(icon.topLeft() * ratio, icon.size() * ratio)), 3.0);
        }
        for (const char* state : {"not selected", "selected", "locked selection"}) {
            SCOPED_TRACE(std::string(themeName(theme)) + ", " + state);
            if (std::string(state) == "locked selection") {
                runTheResetOf(h, own, {second, sample::otherKey()});
                ASSERT_FALSE(list->isEnabled());
            }
            const bool selected = std::string(state) != "not selected";
            QListWidgetItem* item = list->item(selected ? 0 : 1);
            ASSERT_EQ(item->isSelected(), selected);
            const QImage rows = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = rows.devicePixelRatio();
            const QRect row = list->visualItemRect(item);
            const QRect icon(row.left() + 8, row.top(), 40, row.height());
            EXPECT_GE(productBodyContrast(rows, QRect(icon.topLeft() * ratio, icon.size() * ratio)), 3.0);
        }
    }
}

// Extra space between the lines of a wrapped label, measured against the same text
// laid out plainly at the same width.
double extraLineSpacing(QLabel* label, int width) {
    QLabel plain;
    plain.setFont(label->font());
    plain.setWordWrap(true);
    plain.setTextFormat(Qt::PlainText);
    plain.setText(label->property("plainText").isValid() ? label->property("plainText").toString()
                                                         : label->text());
    const int plainHeight = plain.heightForWidth(width);
    const int lines = qRound(double(plainHeight) / plain.fontMetrics().lineSpacing());
    if (lines < 2) return -1;
    return double(label->heightForWidth(width) - plainHeight) / (lines - 1);
}

// Switches the application's font for the scope (as a desktop's font setting does while the
// application runs) and back.
class AppFontScope {
public:
    AppFontScope() : saved_(QApplication::font()) {
        QFont other(QStringLiteral("DejaVu Serif"));
        other.setPointSizeF(saved_.pointSizeF() + 2);
        QApplication::setFont(other);
        QCoreApplication::processEvents();
    }
    ~AppFontScope() {
        QApplication::setFont(saved_);
        QCoreApplication::processEvents();
    }
    AppFontScope(const AppFontScope&) = delete;
    AppFontScope& operator=(const AppFontScope&) = delete;

private:
    QFont saved_;
};

TEST(ViewSizes, SymbolsCountdownListInsetAndLineSpacing) {
    ContentHarness h;
    const DeviceRow own = sample::ownKey();
    const DeviceRow other = sample::otherKey();
    h.list({own, other});

    // The touch gate's hand: 36 points.
    h.select(other.path);
    ASSERT_EQ(h.view.detail()->content(), DetailView::Content::touchGate);
    EXPECT_EQ(h.view.detail()->touchGate()->symbol()->size(), QSize(36, 36));

    // The device list starts 8 points below the top of its area.
    QListWidget* list = h.view.sidebar()->list();
    ASSERT_TRUE(list->isVisible());
    const QRect firstRow = list->visualItemRect(list->item(0));
    const int rowTop = list->viewport()->mapTo(h.view.sidebar(), firstRow.topLeft()).y();
    const int areaTop = list->parentWidget()->mapTo(h.view.sidebar(), QPoint(0, 0)).y();
    EXPECT_EQ(rowTop - areaTop, 8);

    // The reset warning: 2 points between the lines of its message.
    h.unlock(own);
    h.view.detail()->setSelectedTab(DetailView::Tab::reset);
    auto* message = h.view.detail()->resetView()->findChild<QLabel*>(QStringLiteral("warningMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_NEAR(extraLineSpacing(message, 260), 2.0, 0.75);
    // The sidebar's "no keys" text likewise.
    auto* empty = h.view.sidebar()->findChild<QLabel*>(QStringLiteral("emptyText"));
    ASSERT_NE(empty, nullptr);
    EXPECT_NEAR(extraLineSpacing(empty, 120), 2.0, 0.75);

    // The countdown: 36 points, digits of equal width.
    const QLabel* countdown = h.view.detail()->resetView()->countdownLabel();
    EXPECT_EQ(QFontInfo(countdown->font()).pixelSize(), 36);
    EXPECT_TRUE(QFontInfo(countdown->font()).fixedPitch());
    // ... and still so after the desktop's font changes.
    AppFontScope otherFont;
    EXPECT_EQ(QFontInfo(countdown->font()).pixelSize(), 36);
    EXPECT_TRUE(QFontInfo(countdown->font()).fixedPitch());
    EXPECT_EQ(countdown->font().weight(), QFont::DemiBold);
    // The other texts take the desktop's new font, in their own style.
    EXPECT_EQ(message->font().family().toStdString(), QApplication::font().family().toStdString());
    EXPECT_EQ(message->font().pointSizeF(), QApplication::font().pointSizeF());
}

TEST(ViewSizes, DownloadPercentageHasDigitsOfEqualWidth) {
    ViewTestEnvironment env;
    FakeUpdateChecker checker;
    ManualScheduler scheduler;
    UpdateViewModel updates(&checker, &scheduler, [](const QString&) {});
    UpdateControl control(updates, env.localization());
    auto* percent = control.findChild<QLabel*>(QStringLiteral("updatePercentLabel"));
    ASSERT_NE(percent, nullptr);
    const auto expectEqualDigits = [&] {
        EXPECT_TRUE(QFontInfo(percent->font()).fixedPitch());
        const QFontMetrics metrics(percent->font());
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("11%")),
                  metrics.horizontalAdvance(QStringLiteral("88%")));
    };
    expectEqualDigits();
    // ... and still so after the desktop's font changes.
    AppFontScope otherFont;
    expectEqualDigits();
    // The update control's buttons take the new font too, in their own sizes.
    for (const char* name : {"updateCheckButton", "updateDownloadButton"}) {
        SCOPED_TRACE(name);
        auto* button = control.findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->font().family().toStdString(), QApplication::font().family().toStdString());
        EXPECT_LT(button->font().pointSizeF(), QApplication::font().pointSizeF());
    }
}

}  // namespace
