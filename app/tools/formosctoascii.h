#pragma once
// "Nubra OSC to ASCII": for a unit type, the text an outside controller sends for a command, over
// UDP and over a serial line.

#include "app/model/osc_ascii.h"
#include "devices/intf_vexo.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolBox;

class TFormOSCToASCII final : public QWidget, public IVexo_DeviceNotifier {
    Q_OBJECT
public:
    struct TDevsInfo {
        std::vector<TVexoDeviceType> Codes;
        std::vector<TDevInfo> Infos;
    };

    // server may be null (no detected devices); activateServer sets it active as the tool opens
    // (off when the program runs without network).
    explicit TFormOSCToASCII(IVexo_Server* server, bool activateServer, QWidget* parent = nullptr);
    ~TFormOSCToASCII() override;

    // The clipboard (the program's clipboard service); empty: copying does nothing.
    std::function<void(const TOSCClipboardData&)> WriteClipboard;

    void ChooseType(int AIndex);
    void CopyEthernet();
    void CopySerial();
    void SetHelpVisible(bool AOn);
    void RefreshDetected();
    // Leaves the device server (before the device layer stops and frees it); the list empties.
    void DetachServer();
    IVexo_Server* Server() const { return FServer; }
    void DeviceNotification(IVexo_Server* AServer, const Ref<IDevice>& ADevice, bool ARemoved) override;

    QComboBox* TypesBox() const { return FTypes; }
    QListWidget* DetectedList() const { return FDetected; }
    QLineEdit* EthernetEdit() const { return FEthernet; }
    QLineEdit* SerialEdit() const { return FSerial; }
    QToolBox* HelpBox() const { return FHelp; }
    Ref<IOSCMethodEditorForm> MethodsLister() const { return FMethodsLister; }

    static QString HelpText(int ASection);

private:
    void methodChanged();
    void rebuildDetected(const IDevice* removed);
    void glow(int section);

    Ref<IOSCMethodEditorForm> FMethodsLister;
    QByteArray FHexMarker = "0x";
    TDevsInfo FKnownDevs;
    IVexo_Server* FServer;
    QComboBox* FTypes;
    QListWidget* FDetected;
    QLineEdit* FEthernet;
    QLineEdit* FSerial;
    QPushButton* FHelpButton;
    QWidget* FHelpPanel;
    QToolBox* FHelp;
    QWidget* FDeviceArea;
    QWidget* FEditorArea;
    QWidget* FAsciiArea;
};
