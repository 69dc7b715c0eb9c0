/*
 * Lets a user pick a device type, then pick and edit one of its commands in an embedded method
 * editor, and read the two ASCII forms of that command. ChooseType hands the type's method table
 * to the editor. The editor calls back on every change, and methodChanged turns the current method
 * into the read-only Ethernet and serial lines. When a device server is given, it pushes
 * notifications that rebuild the detected-devices list, and DetachServer must run before that
 * server goes away. A toggled help panel on the right highlights the group box that matches its
 * open section.
 */
#include "app/tools/formosctoascii.h"

#include "core/resstrings.h"

#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolBox>
#include <QVBoxLayout>

namespace {
// Titles of the help sections, indexed like HelpText's cases 0 to 4; the constructor's loop over 5
// entries needs both to keep that count.
const char* const HelpTitles[] = {"General", "Device Info", "Command Info", "ASCII Command", "Connection"};
}

// Returns the translated help text for a section; any index outside 0 to 4 falls through to an
// empty string.
QString TFormOSCToASCII::HelpText(int ASection)
{
    switch (ASection) {
    case 0:
        return rs("This application helps users to program ASCII control devices in order to be able to communicate with "
                  "NUBRA devices. This application shows all the commands available for a device, their parameters and "
                  "generates the ASCII command that the device requieres to execute it.");
    case 1:
        return rs("In this section, the user can choose the device to control, and then the program retrieves all the "
                  "commands available. The user can choose now the command to see its info and edit its parameters. The "
                  "application also lists all the detected devices and their IP address.");
    case 2:
        return rs("In this section, the command's info is displayed along with the command's parameters. The table lists "
                  "each parameter with its description and its type (between brackets, the values it takes); type the "
                  "parameter's value in the \"Value\" column.");
    case 3:
        return rs("Displays the data to be sent to the device in order to execute the command. The Ethernet transmission is "
                  "meant to be sent over UDP. The Serial transmission is meant to be sent over an RS232 or similar "
                  "connection.");
    case 4:
        return rs("Devices are waiting commands on UDP port 8000 (always), and they reply to port 8000  (by default). The "
                  "reply port can be changed using the command 'Set Foreign Port'.");
    }
    return {};
}

// Builds the three left-hand groups and the hidden help panel, embeds the editor when a factory is
// registered, and fills the type list. Signals are connected only after the combo is filled and
// reset to -1, so adding items never reaches ChooseType.
TFormOSCToASCII::TFormOSCToASCII(IVexo_Server* server, bool activateServer, QWidget* parent)
    : QWidget(parent), FServer(server)
{
    setObjectName(QStringLiteral("FormOSCToASCII"));
    setWindowTitle(QStringLiteral("Nubra OSC to ASCII"));

    FDeviceArea = new QGroupBox(QStringLiteral("Device Info"), this);
    FDeviceArea->setObjectName(QStringLiteral("gbDeviceInfo"));
    FTypes = new QComboBox(FDeviceArea);
    FTypes->setObjectName(QStringLiteral("cbDevicesList"));
    FTypes->setToolTip(QStringLiteral("Devices List"));
    auto* detectedLabel = new QLabel(QStringLiteral("Detected Devices"), FDeviceArea);
    detectedLabel->setObjectName(QStringLiteral("lblDetectedDevices"));
    FDetected = new QListWidget(FDeviceArea);
    FDetected->setObjectName(QStringLiteral("lbDetectedDevices"));
    auto* deviceLayout = new QVBoxLayout(FDeviceArea);
    deviceLayout->addWidget(FTypes);
    deviceLayout->addWidget(detectedLabel);
    deviceLayout->addWidget(FDetected);

    FEditorArea = new QGroupBox(QStringLiteral("Command Info"), this);
    FEditorArea->setObjectName(QStringLiteral("gbCommandInfo"));
    auto* editorLayout = new QVBoxLayout(FEditorArea);

    FAsciiArea = new QGroupBox(QStringLiteral("ASCII Command"), this);
    FAsciiArea->setObjectName(QStringLiteral("gbASCIICommand"));
    auto* ethLabel = new QLabel(QStringLiteral("ASCII Command (Ethernet Transmission)"), FAsciiArea);
    ethLabel->setObjectName(QStringLiteral("lblEthernet"));
    FEthernet = new QLineEdit(FAsciiArea);
    FEthernet->setObjectName(QStringLiteral("edEthernet"));
    FEthernet->setReadOnly(true);
    auto* serLabel = new QLabel(QStringLiteral("ASCII Command (Serial Transmission)"), FAsciiArea);
    serLabel->setObjectName(QStringLiteral("lblSerial"));
    FSerial = new QLineEdit(FAsciiArea);
    FSerial->setObjectName(QStringLiteral("edSerial"));
    FSerial->setReadOnly(true);
    auto* copyEth = new QPushButton(QStringLiteral("Copy Ethernet"), FAsciiArea);
    copyEth->setObjectName(QStringLiteral("btnCopyEthernet"));
    auto* copySer = new QPushButton(QStringLiteral("Copy Serial"), FAsciiArea);
    copySer->setObjectName(QStringLiteral("btnCopySerial"));
    auto* asciiLayout = new QVBoxLayout(FAsciiArea);
    asciiLayout->addWidget(ethLabel);
    auto* ethRow = new QHBoxLayout;
    ethRow->addWidget(FEthernet, 1);
    ethRow->addWidget(copyEth);
    asciiLayout->addLayout(ethRow);
    asciiLayout->addWidget(serLabel);
    auto* serRow = new QHBoxLayout;
    serRow->addWidget(FSerial, 1);
    serRow->addWidget(copySer);
    asciiLayout->addLayout(serRow);

    FHelpButton = new QPushButton(QStringLiteral("Help"), this);
    FHelpButton->setObjectName(QStringLiteral("btnHelp"));
    // Checkable so that toggled(bool) hands SetHelpVisible the wanted state directly.
    FHelpButton->setCheckable(true);
    FHelpPanel = new QGroupBox(QStringLiteral("NUBRA OSC to ASCII HELP"), this);
    FHelpPanel->setObjectName(QStringLiteral("gbHelp"));
    FHelp = new QToolBox(FHelpPanel);
    FHelp->setObjectName(QStringLiteral("tbHelp"));
    for (int i = 0; i < 5; ++i) {
        auto* text = new QLabel(HelpText(i), FHelp);
        text->setObjectName(QStringLiteral("lblHelp%1").arg(i));
        // Plain text, so no help string is ever read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        FHelp->addItem(text, rs(HelpTitles[i]));
    }
    auto* helpLayout = new QVBoxLayout(FHelpPanel);
    helpLayout->addWidget(FHelp);
    // Hidden at start; SetHelpVisible widens the window by the panel's width when it is shown.
    FHelpPanel->setVisible(false);

    auto* left = new QVBoxLayout;
    left->addWidget(FDeviceArea);
    // Stretch 1 gives the command editor all spare height; the other groups keep their size hints.
    left->addWidget(FEditorArea, 1);
    left->addWidget(FAsciiArea);
    left->addWidget(FHelpButton, 0, Qt::AlignLeft);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(FHelpPanel);

    // The command editor, through the factory slot of the OSC unit.
    FMethodsLister = OSCSlots().NewMethodEditorForm ? OSCSlots().NewMethodEditorForm() : Ref<IOSCMethodEditorForm>();
    if (FMethodsLister) {
        if (FMethodsLister->Form())
            editorLayout->addWidget(FMethodsLister->Form());
        // Every edit in the editor recomputes the ASCII lines; the destructor clears this callback
        // because the lambda captures this.
        FMethodsLister->SetOnOSCMethodChanged([this](void*) { methodChanged(); });
    }

    std::vector<TVexoDeviceType> codes;
    std::vector<TDevInfo> infos;
    GetDeviceTypes(codes, infos);
    FKnownDevs = {codes, infos};
    for (const TDevInfo& i : FKnownDevs.Infos)
        FTypes->addItem(i.Name);
    // No type is selected at start, so the editor stays empty until the user picks one.
    FTypes->setCurrentIndex(-1);
    connect(FTypes, &QComboBox::currentIndexChanged, this, &TFormOSCToASCII::ChooseType);
    connect(copyEth, &QPushButton::clicked, this, &TFormOSCToASCII::CopyEthernet);
    connect(copySer, &QPushButton::clicked, this, &TFormOSCToASCII::CopySerial);
    connect(FHelpButton, &QPushButton::toggled, this, &TFormOSCToASCII::SetHelpVisible);
    // Switching the open help section moves the glow to the matching group box.
    connect(FHelp, &QToolBox::currentChanged, this, &TFormOSCToASCII::glow);

    if (FServer) {
        // With activateServer false the server's active state is left as it is.
        if (activateServer)
            FServer->SetActive(true);
        FServer->RegisterDeviceNotification(this); // reports the devices listed already
    }
    // Fills the detected list from the server's current devices. methodChanged then shows the
    // forms for the editor's initial method.
    RefreshDetected();
    methodChanged();
}

// Unregisters from the server first, so no notification reaches a form that is being destroyed.
// The editor's callback is cleared because its lambda captures this.
TFormOSCToASCII::~TFormOSCToASCII()
{
    if (FServer)
        FServer->UnregisterDeviceNotification(this);
    if (FMethodsLister) {
        FMethodsLister->SetOnOSCMethodChanged(nullptr);
        if (FMethodsLister->Form())
            FMethodsLister->Form()->setParent(nullptr); // given back to the editor, which frees it
    }
}

// Loads the chosen type's method table into the editor. The Ethernet line is cleared before the
// range check, so an index of -1 also empties it.
void TFormOSCToASCII::ChooseType(int AIndex)
{
    FEthernet->clear();
    // Rejects a missing editor and any index outside the known types, such as -1 when nothing is
    // selected.
    if (!FMethodsLister || AIndex < 0 || AIndex >= int(FKnownDevs.Infos.size()))
        return;
    const TDevInfo& info = FKnownDevs.Infos[size_t(AIndex)];
    FMethodsLister->SetOSCMethods(info.OSCMethods, info.OSCMethodsCount);
}

void TFormOSCToASCII::methodChanged()
{
    Ref<IOSCMethod> m = FMethodsLister ? FMethodsLister->OSCMethod() : Ref<IOSCMethod>();
    // A method whose address is empty counts as no method, and null is passed instead. FHexMarker
    // ("0x") is passed along with it.
    const TOSCAsciiForms forms = OSCAsciiForms(m && !m->OSCMethodAddress().isEmpty() ? m.get() : nullptr, FHexMarker);
    // The forms are byte arrays read as Latin-1, so each byte maps to exactly one character.
    FEthernet->setText(QString::fromLatin1(forms.Ethernet));
    FSerial->setText(QString::fromLatin1(forms.Serial));
}

// Puts the selected method's clipboard data on the clipboard with its text set to the shown
// Ethernet line. It does nothing without a method that has an address, or without WriteClipboard.
void TFormOSCToASCII::CopyEthernet()
{
    Ref<IOSCMethod> m = FMethodsLister ? FMethodsLister->OSCMethod() : Ref<IOSCMethod>();
    if (!m || m->OSCMethodAddress().isEmpty() || !WriteClipboard)
        return;
    TOSCClipboardData data = OSCMethodToClipboard(*m);
    // Overwrites the data's text so the clipboard text is exactly what the field shows.
    data.text = FEthernet->text().toLatin1();
    WriteClipboard(data);
}

// Same as CopyEthernet, with the serial line as the clipboard text.
void TFormOSCToASCII::CopySerial()
{
    Ref<IOSCMethod> m = FMethodsLister ? FMethodsLister->OSCMethod() : Ref<IOSCMethod>();
    if (!m || m->OSCMethodAddress().isEmpty() || !WriteClipboard)
        return;
    TOSCClipboardData data = OSCMethodToClipboard(*m);
    data.text = FSerial->text().toLatin1();
    WriteClipboard(data);
}

// Shows or hides the help panel and grows or shrinks the window by the panel's hint width, so the
// left area keeps its size. It returns early when the state already matches, so a repeated call
// never resizes twice.
void TFormOSCToASCII::SetHelpVisible(bool AOn)
{
    if (AOn == FHelpPanel->isVisible())
        return;
    // The width is read once, before the change, so the same amount is added and removed: a 220
    // pixel hint on a 600 pixel window gives 820 when shown and 600 again when hidden.
    const int width = FHelpPanel->sizeHint().width();
    // The glow is removed before hiding. glow does nothing while the panel is hidden, so on
    // showing it is applied only after setVisible.
    if (!AOn)
        glow(-1);
    FHelpPanel->setVisible(AOn);
    resize(this->width() + (AOn ? width : -width), height());
    if (AOn)
        glow(FHelp->currentIndex());
}

// Clears the effect from all three groups, then gives the group for section 1, 2 or 3 a glow, but
// only while the panel is visible; sections 0, 4 and -1 only clear. setGraphicsEffect takes
// ownership and deletes any previous effect, so nothing piles up.
void TFormOSCToASCII::glow(int section)
{
    for (QWidget* w : {FDeviceArea, FEditorArea, FAsciiArea})
        w->setGraphicsEffect(nullptr);
    QWidget* target = section == 1 ? FDeviceArea : section == 2 ? FEditorArea : section == 3 ? FAsciiArea : nullptr;
    if (!target || !FHelpPanel->isVisible())
        return;
    auto* effect = new QGraphicsDropShadowEffect(target);
    effect->setColor(QColor(255, 200, 0));
    effect->setBlurRadius(24);
    // A zero offset centres the shadow around the box, so it reads as a glow rather than a drop
    // shadow.
    effect->setOffset(0, 0);
    target->setGraphicsEffect(effect);
}

void TFormOSCToASCII::RefreshDetected() { rebuildDetected(nullptr); }

// Stops notifications and forgets the server; every later rebuild returns at once with an empty
// list.
void TFormOSCToASCII::DetachServer()
{
    if (FServer)
        FServer->UnregisterDeviceNotification(this);
    FServer = nullptr;
    RefreshDetected();
}

// Rebuilds the list from scratch on each call. A device is listed, as its name and first IP pair,
// only when it has at least one hardware interface and the first one supports Ethernet. removed,
// when not null, is skipped even if the server still lists it.
void TFormOSCToASCII::rebuildDetected(const IDevice* removed)
{
    FDetected->clear();
    if (!FServer)
        return;
    for (int i = 0; i < FServer->DevicesCount(); ++i) {
        Ref<IDevice> d = FServer->getDevices(i);
        if (!d || d.get() == removed || d->HW_IntfCount() == 0)
            continue;
        Ref<IVexo_Media_Intf_Ethernet> eth = Supports<IVexo_Media_Intf_Ethernet>(d->getHwIntf(0));
        if (!eth)
            continue;
        // The name comes from the network: a list item shows it as plain text.
        FDetected->addItem(d->Name() + QStringLiteral(": ") + eth->getIPPair(0).IP);
    }
}

void TFormOSCToASCII::DeviceNotification(IVexo_Server*, const Ref<IDevice>& ADevice, bool ARemoved)
{
    // A removed device may still be listed by the server while it tells of the removal.
    rebuildDetected(ARemoved ? ADevice.get() : nullptr);
}
