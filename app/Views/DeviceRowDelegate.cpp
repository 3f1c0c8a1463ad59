/*
 * Paints each sidebar row itself instead of using the default item look. It draws a rounded card
 * for selection or hover, then an icon, then the elided name and, for keys without FIDO2, a second
 * caption line. The icon is the product image for rows flagged as the maker's own (when that image
 * exists), otherwise the key symbol. sizeHint uses the same icon box, padding and 4-pixel caption
 * gap as paint, so the row height fits the drawn block.
 */
#include "Views/DeviceRowDelegate.h"

#include "Localization/LocalizationManager.h"
#include "Resources/AppResources.h"
#include "Views/SymbolIcon.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QPainter>

namespace {
// Shared by sizeHint and paint, in logical pixels; changing one here changes both.
constexpr int kIconBox = 22;
constexpr int kSpacing = 10;
constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 7;
}  // namespace

DeviceRowDelegate::DeviceRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize DeviceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics body(option.font);
    const QFontMetrics caption(ViewStyle::font(ViewStyle::TextStyle::Caption, option.font));
    int textHeight = body.height();
    // A non-FIDO2 row adds the 4-pixel gap and a caption line. With body 16 and caption 13, that
    // gives max(22, 33) + 14 = 47 pixels, against max(22, 16) + 14 = 36 pixels for a FIDO2 row.
    if (!index.data(IsFido2Role).toBool()) textHeight += 4 + caption.height();
    return QSize(200, qMax(kIconBox, textHeight) + 2 * kVerticalPadding);
}

void DeviceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Text and icon are cleared from the option because this delegate draws both itself.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    // Selection: a rounded highlight inset from the list's edges.
    const bool selected = opt.state & QStyle::State_Selected;
    const bool enabled = opt.state & QStyle::State_Enabled;
    // The card is inset 6 pixels on each side and 1 pixel top and bottom, so neighbouring
    // highlights stay apart.
    const QRectF card = QRectF(opt.rect).adjusted(6, 1, -6, -1);
    QColor selectionFill = opt.palette.color(QPalette::Highlight);
    // A disabled list still shows its selection, on a fill at 45% opacity.
    if (!enabled) selectionFill.setAlphaF(0.45);
    QColor hoverFill = opt.palette.color(QPalette::WindowText);
    hoverFill.setAlphaF(0.06);
    // Hover is drawn only on enabled, unselected rows.
    const bool hovered = !selected && opt.state & QStyle::State_MouseOver && enabled;
    if (selected || hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? selectionFill : hoverFill);
        painter->drawRoundedRect(card, 6, 6);
    }
    Q_UNUSED(style);

    // A locked list keeps its selection on a pale fill: its texts stay in the ordinary
    // text tones there, which read on it, instead of the highlight's white.
    const bool highlighted = selected && enabled;
    const QColor textColor =
        highlighted ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
    const QColor secondary = highlighted ? ViewStyle::selectedSecondary(nullptr)
                                         : ViewStyle::color(ViewStyle::Tone::Secondary, nullptr);

    // Icon.
    const QRect iconRect(card.toRect().left() + kHorizontalPadding, opt.rect.center().y() - kIconBox / 2 + 1,
                         kIconBox, kIconBox);
    // When no product image is available, even own-product rows fall back to the key symbol.
    const auto& image = AppResources::productImage();
    if (index.data(IsOwnProductRole).toBool() && image) {
        // On a light backing where its dark body would melt into what the row paints behind it.
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QColor sidebar = ViewStyle::sidebarBackground(nullptr);
        // The backing colour is worked out as the row's fill composited over the sidebar, so
        // standingOut compares the image against what is really behind it.
        const QColor behind = selected  ? ViewStyle::over(selectionFill, sidebar)
                              : hovered ? ViewStyle::over(hoverFill, sidebar)
                                        : sidebar;
        const QPixmap scaled = ViewStyle::standingOut(
            image->scaled(QSize(kIconBox, kIconBox) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation),
            kIconBox, ratio, behind);
        // Converts back to logical size: a 44×44 pixmap at ratio 2 covers 22×22, centred in the
        // icon box.
        QRectF target(QPointF(), QSizeF(scaled.size()) / ratio);
        target.moveCenter(QRectF(iconRect).center());
        painter->drawPixmap(target, scaled, QRectF(scaled.rect()));
    } else {
        const QColor tint = highlighted ? opt.palette.color(QPalette::HighlightedText)
                                        : ViewStyle::color(ViewStyle::Tone::Accent, nullptr);
        // A 17×17 symbol whose top-left sits 8 pixels up and left of the 22-pixel box's centre.
        const QRect symbolRect(iconRect.center().x() - 8, iconRect.center().y() - 8, 17, 17);
        SymbolIcon::drawn(Symbol::KeyFill, tint).paint(painter, symbolRect);
    }

    // Texts: drawn, never interpreted as markup.
    const int textLeft = iconRect.right() + 1 + kSpacing;
    const int textWidth = card.toRect().right() - kHorizontalPadding - textLeft;
    const QFontMetrics body(opt.font);
    const QFont captionFont = ViewStyle::font(ViewStyle::TextStyle::Caption, opt.font);
    const QFontMetrics caption(captionFont);
    const bool nonFido = !index.data(IsFido2Role).toBool();
    // The same height sizeHint reserves, so the name, or the name and caption, sits centred in the
    // row.
    const int blockHeight = body.height() + (nonFido ? 4 + caption.height() : 0);
    int y = opt.rect.center().y() - blockHeight / 2 + 1;

    painter->setFont(opt.font);
    // In a disabled list the name also takes the secondary tone.
    painter->setPen(enabled ? textColor : secondary);
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(QRect(textLeft, y, textWidth, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      body.elidedText(name, Qt::ElideRight, textWidth));
    if (nonFido) {
        y += body.height() + 4;
        painter->setFont(captionFont);
        // The caption keeps the secondary tone, which is its selected variant on a highlighted
        // row.
        painter->setPen(secondary);
        painter->drawText(QRect(textLeft, y, textWidth, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          LocalizationManager::fixedText(QStringLiteral("Non-FIDO2")));
    }
    // Pairs with the save above, so the pen, font, brush and render hints set here do not carry
    // into the next row's painting.
    painter->restore();
}
