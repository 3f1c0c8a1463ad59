/*
 * Declares the device-information tab, which keeps its own copy of the shown key and redraws every
 * text from it.
 */
#pragma once

#include "Models/DeviceRow.h"

#include <QWidget>

#include <optional>

class CapabilityRow;
class FormPage;
class LocalizationManager;
class ToneLabel;

// The device-information tab: the key's name, path, manufacturer, capabilities and
// whether a PIN is set.
class DeviceInfoView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceInfoView(LocalizationManager& localization, QWidget* parent = nullptr);

    // Stores a copy and redraws the whole page at once.
    void setDevice(const DeviceRow& device);

    CapabilityRow* fido2Row() const { return fido2_; }
    CapabilityRow* credmanRow() const { return credman_; }
    CapabilityRow* pinRow() const { return pin_; }
    QString hasPinText() const;

private:
    void refresh();

    LocalizationManager& localization_;
    // Empty until setDevice is first called.
    std::optional<DeviceRow> device_;
    ToneLabel* name_;
    ToneLabel* pathLabel_;
    ToneLabel* pathValue_;
    ToneLabel* manufacturerLabel_;
    ToneLabel* manufacturerValue_;
    CapabilityRow* fido2_;
    CapabilityRow* credman_;
    CapabilityRow* pin_;
    ToneLabel* hasPinLabel_;
    ToneLabel* hasPinValue_;
};
