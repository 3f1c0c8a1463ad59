#include "App/AboutWindow.h"

#include "Localization/LocalizationManager.h"
#include "Theme/ThemeManager.h"
#include "Updates/AppVersion.h"
#include "Updates/UpdateControl.h"
#include "Updates/UpdateViewModel.h"
#include "Widgets/AppearanceWatcher.h"
#include "Widgets/ToneLabel.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#ifndef VEYRAKEY_LIBFIDO2_VERSION
// Builds that don't define this version get this text on the component's card; the same holds for
// the three definitions below.
#define VEYRAKEY_LIBFIDO2_VERSION "unknown"
#endif
#ifndef VEYRAKEY_LIBCBOR_VERSION
#define VEYRAKEY_LIBCBOR_VERSION "unknown"
#endif
#ifndef VEYRAKEY_OPENSSL_VERSION
#define VEYRAKEY_OPENSSL_VERSION "unknown"
#endif
#ifndef VEYRAKEY_QT_VERSION
// Qt defaults to the version string of the Qt headers the build compiled against.
#define VEYRAKEY_QT_VERSION QT_VERSION_STR
#endif

namespace {

// A card for one notice: rounded, filled with the control background and outlined
// with the separator colour.
class LicenseCard : public QFrame {
public:
    explicit LicenseCard(const AboutWindow::LicenseEntry& entry, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("licenseCard"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 12, 8);
        column->setSpacing(2);

        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        auto* name = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Primary, this);
        name->setFontAdjustment(&ViewStyle::demiBold);
        name->setText(entry.name);
        auto* version = new ToneLabel(ViewStyle::TextStyle::Caption, ViewStyle::Tone::Secondary, this);
        // The pattern's %1 takes the entry's version, so a version of 1.5.0 reads v1.5.0.
        version->setText(LocalizationManager::fixedText(QStringLiteral("v%1")).arg(entry.version));
        heading->addWidget(name, 0, Qt::AlignVCenter);
        heading->addWidget(version, 0, Qt::AlignVCenter);
        heading->addStretch(1);
        column->addLayout(heading);

        auto* copyright = new ToneLabel(ViewStyle::TextStyle::Caption, ViewStyle::Tone::Secondary, this);
        copyright->setText(entry.copyright);
        copyright->setWordWrap(true);
        column->addWidget(copyright);
        auto* license = new ToneLabel(ViewStyle::TextStyle::Caption, ViewStyle::Tone::Accent, this);
        license->setText(entry.license);
        license->setWordWrap(true);
        column->addWidget(license);
        // All four labels share one object name, so a lookup by that name finds every text of
        // every card.
        for (auto* label : {name, version, copyright, license})
            label->setObjectName(QStringLiteral("licenseText"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moving the edges in by half a pixel puts the 1-pixel pen on pixel centres, so the whole
        // outline stays inside the widget instead of losing its outer half to clipping.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(ViewStyle::cardBorder(this), 1.0));
        painter.setBrush(ViewStyle::cardBackground(this));
        painter.drawRoundedRect(box, 8, 8);
    }
};

// A one-pixel horizontal rule in the separator colour, read from `parent` when the rule is built.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    // A plain HLine frame draws its line in the WindowText colour, so changing that role recolours
    // the rule.
    pal.setColor(QPalette::WindowText, ViewStyle::separator(parent));
    line->setPalette(pal);
    return line;
}

// The application's icon, or a drawn stand-in when none is set.
QPixmap appIcon(int side, qreal ratio) {
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        // Asks for the icon at `side` logical pixels for this device pixel ratio; a null result
        // falls through to the drawn key.
        QPixmap pixmap = icon.pixmap(QSize(side, side), ratio);
        if (!pixmap.isNull()) return pixmap;
    }
    // The pixmap holds side × ratio device pixels, and its ratio lets the painting below use
    // logical coordinates from 0 to side. For example, side 40 at ratio 2 gives 80 × 80 pixels
    // drawn in a 40 × 40 space.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, side);
    fill.setColorAt(0, QColor(0x3a, 0x7b, 0xf0));
    fill.setColorAt(1, QColor(0x1f, 0x4f, 0xb8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Corner radius is 22% of the side, which is 8.8 at side 40.
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    // A key: ring and blade.
    painter.setBrush(Qt::NoBrush);
    // All sizes scale with `side`. At 40, the pen is 3.6 wide, the ring has radius 6.4 centred at
    // (14.4, 20), the blade runs from 20.8 to 31.2, and the tooth drops 4.8 at x = 28.
    painter.setPen(QPen(Qt::white, side * 0.09, Qt::SolidLine, Qt::RoundCap));
    const qreal r = side * 0.16;
    const QPointF ring(side * 0.36, side * 0.5);
    painter.drawEllipse(ring, r, r);
    painter.drawLine(QPointF(ring.x() + r, ring.y()), QPointF(side * 0.78, ring.y()));
    painter.drawLine(QPointF(side * 0.70, ring.y()), QPointF(side * 0.70, ring.y() + side * 0.12));
    return pixmap;
}

// The icon as the header shows it, on a window of this colour (on a light backing where the
// product image's dark body would melt into a dark window).
QPixmap headerIcon(int side, qreal ratio, const QColor& window) {
    // Scaling to side × ratio device pixels brings a window icon that comes back at another size
    // to the size the label expects, keeping its proportions.
    const QPixmap image =
        appIcon(side, ratio).scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return ViewStyle::standingOut(image, side, ratio, window);
}

}  // namespace

// Uses the shared localization and update instances.
AboutWindow::AboutWindow(QWidget* parent)
    : AboutWindow(LocalizationManager::shared(), UpdateViewModel::shared(), parent) {}

// The Qt::Window flag keeps the widget a top-level window even when it has a parent.
AboutWindow::AboutWindow(LocalizationManager& localization, UpdateViewModel& updates, QWidget* parent)
    : QWidget(parent, Qt::Window), localization_(localization) {
    setObjectName(QStringLiteral("aboutWindow"));
    // Escape and Ctrl+W both close the window.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // SetFixedSize pins the window to its layout's size hint, so the user cannot resize it and it
    // grows or shrinks with its content.
    page->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* header = buildHeader(updates);
    QWidget* information = buildInformation();
    QWidget* licenseList = buildLicenses();
    // Exactly 460 wide: longer texts wrap inside the blocks instead of widening them.
    for (QWidget* block : {header, information, licenseList}) block->setFixedWidth(kWidth);
    page->addWidget(header);
    page->addWidget(divider(this));
    page->addWidget(information);
    page->addWidget(divider(this));
    page->addWidget(licenseList);

    connect(&localization_, &LocalizationManager::languageChanged, this, &AboutWindow::retranslate);
    // Sets every translatable text now, because the build steps leave those labels empty.
    retranslate();
}

QWidget* AboutWindow::buildHeader(UpdateViewModel& updates) {
    // Icon, name, version, subtitle, and the update control on a line of its own: whatever
    // it offers, the name stays on one line.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 18, 24, 18);
    headerRow->setSpacing(12);
    // The label has to exist before showIcon runs, because showIcon writes into it.
    iconLabel_ = new QLabel(header);
    iconLabel_->setObjectName(QStringLiteral("aboutIcon"));
    iconLabel_->setFixedSize(kIconSide, kIconSide);
    showIcon();
    // A palette change can change the window colour, and the icon's backing is chosen from that
    // colour.
    connect(&AppearanceWatcher::instance(), &AppearanceWatcher::paletteChanged, this, &AboutWindow::showIcon);
    headerRow->addWidget(iconLabel_, 0, Qt::AlignVCenter);

    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleLabel_ = new ToneLabel(ViewStyle::TextStyle::Headline, ViewStyle::Tone::Primary, header);
    titleLabel_->setObjectName(QStringLiteral("aboutTitle"));
    auto* version = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, header);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setText(
        LocalizationManager::fixedText(QStringLiteral("v%1")).arg(AppVersion::current().description()));
    // Baseline alignment keeps the headline and the smaller version text on one line of type.
    titleRow->addWidget(titleLabel_, 0, Qt::AlignBaseline);
    titleRow->addWidget(version, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    headerText->addLayout(titleRow);
    subtitleLabel_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, header);
    subtitleLabel_->setObjectName(QStringLiteral("aboutSubtitle"));
    subtitleLabel_->setWordWrap(true);
    headerText->addWidget(subtitleLabel_);
    auto* controlRow = new QHBoxLayout;
    controlRow->setContentsMargins(0, 4, 0, 0);
    controlRow->addWidget(new UpdateControl(updates, localization_, header), 0, Qt::AlignVCenter);
    controlRow->addStretch(1);
    headerText->addLayout(controlRow);
    headerRow->addLayout(headerText, 1);
    return header;
}

QWidget* AboutWindow::buildInformation() {
    // The tagline and the copyright line.
    auto* info = new QWidget(this);
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(24, 16, 24, 12);
    infoColumn->setSpacing(4);
    taglineLabel_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, info);
    taglineLabel_->setObjectName(QStringLiteral("aboutTagline"));
    taglineLabel_->setWordWrap(true);
    infoColumn->addWidget(taglineLabel_);
    auto* copyright = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, info);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    copyright->setText(copyrightLine());
    copyright->setWordWrap(true);
    infoColumn->addWidget(copyright);
    return info;
}

QWidget* AboutWindow::buildLicenses() {
    // The heading and one card per component, in a list as tall as all of its cards.
    auto* licensesBlock = new QWidget(this);
    auto* licensesColumn = new QVBoxLayout(licensesBlock);
    licensesColumn->setContentsMargins(24, 0, 24, 20);
    licensesColumn->setSpacing(8);
    auto* heading = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Primary, licensesBlock);
    heading->setFontAdjustment(&ViewStyle::demiBold);
    // Kept so retranslate can set the heading text.
    licensesLabel_ = heading;
    licensesLabel_->setObjectName(QStringLiteral("aboutLicenses"));
    licensesColumn->addWidget(heading);

    // Created without a parent, because setWidget below makes the scroll area its owner.
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("licenseList"));
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(8);
    for (const LicenseEntry& entry : licenses()) cardColumn->addWidget(new LicenseCard(entry, cards));
    auto* scroll = new QScrollArea(licensesBlock);
    scroll->setObjectName(QStringLiteral("licenseScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the cards take the viewport's width, so long texts wrap instead of
    // running sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeping the vertical bar always on makes its width always taken, which matches the list
    // width computed below.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With no fill on the viewport or the card list, the window's own background shows between the
    // cards.
    scroll->viewport()->setAutoFillBackground(false);
    cards->setAutoFillBackground(false);
    scroll->setWidget(cards);
    licensesColumn->addWidget(scroll);

    // The list is as tall as all of its cards need at the width they get.
    const int listWidth = kWidth - licensesColumn->contentsMargins().left() -
                          licensesColumn->contentsMargins().right() -
                          scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    // Wrapped labels make the height depend on the width. With 24-pixel margins and a 16-pixel
    // bar, the width is 460 − 24 − 24 − 16 = 396, and the fixed height is what the cards need at
    // that width. A layout without height-for-width falls back to its size hint.
    scroll->setFixedHeight(cardColumn->hasHeightForWidth() ? cardColumn->totalHeightForWidth(listWidth)
                                                           : cards->sizeHint().height());
    return licensesBlock;
}

void AboutWindow::showIcon() {
    // Uses this window's device pixel ratio and the application palette's Window colour, so the
    // result follows both screen and theme.
    iconLabel_->setPixmap(
        headerIcon(kIconSide, devicePixelRatioF(), QApplication::palette().color(QPalette::Window)));
}

void AboutWindow::retranslate() {
    setWindowTitle(localization_.localized(QStringLiteral("About.WindowTitle")));
    titleLabel_->setText(localization_.localized(QStringLiteral("App.Title")));
    subtitleLabel_->setText(localization_.localized(QStringLiteral("App.Subtitle")));
    taglineLabel_->setText(localization_.localized(QStringLiteral("About.Tagline")));
    licensesLabel_->setText(localization_.localized(QStringLiteral("About.Licenses")));
}

// The order here is the order of the cards. Versions come from the build definitions at the top of
// the file.
QList<AboutWindow::LicenseEntry> AboutWindow::licenses() {
    return {
        {QStringLiteral("libfido2"), QStringLiteral(VEYRAKEY_LIBFIDO2_VERSION),
         QStringLiteral("Copyright © the libfido2 authors"), QStringLiteral("BSD 2-Clause License")},
        {QStringLiteral("libcbor"), QStringLiteral(VEYRAKEY_LIBCBOR_VERSION),
         QStringLiteral("Copyright © the libcbor authors"), QStringLiteral("MIT License")},
        {QStringLiteral("OpenSSL"), QStringLiteral(VEYRAKEY_OPENSSL_VERSION),
         QStringLiteral("Copyright © 1998-2025 The OpenSSL Project Authors"),
         QStringLiteral("Apache License 2.0")},
        {QStringLiteral("Qt"), QStringLiteral(VEYRAKEY_QT_VERSION),
         QStringLiteral("Copyright © The Qt Company Ltd. and other contributors"),
         QStringLiteral("GNU LGPL v3")},
    };
}

QString AboutWindow::copyrightLine(const std::optional<QString>& configured) {
    // A configured line is returned as is, even when it is empty.
    if (configured) return *configured;
    return QStringLiteral("Copyright © 2026 VeyraKey. All rights reserved.");
}

// VEYRAKEY_COPYRIGHT, when the build defines it, replaces the built-in line.
QString AboutWindow::copyrightLine() {
#ifdef VEYRAKEY_COPYRIGHT
    return copyrightLine(QStringLiteral(VEYRAKEY_COPYRIGHT));
#else
    return copyrightLine(std::nullopt);
#endif
}
