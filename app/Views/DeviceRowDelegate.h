#pragma once

#include <QStyledItemDelegate>

// Draws one key of the sidebar list: the product image for the maker's own keys (the
// key symbol otherwise), the key's name and, for keys without FIDO2, a caption.
class DeviceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        IsFido2Role,
        IsOwnProductRole,
    };

    explicit DeviceRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
