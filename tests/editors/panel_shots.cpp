// Saves pictures of the device panels over a Tarvo to the folder given (run under a real
// display server, xcb).
#include "app/formconnectionedit.h"
#include "app/formconnectioninfo.h"
#include "app/formdeviceshelper.h"
#include "devices/vexo_media.h"
#include "devices/vexo_preseteable.h"
#include "models/tarvo/tarvo.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QTest>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(dir);
    // The Tarvo type is registered before one is created.
    RegisterTarvoType();
    Ref<TKanduObject> root = CreateTarvo();
    auto* tarvo = dynamic_cast<TTarvo*>(root.get());
    // The first two presets are named, the live/edit state and the start-up preset are set, and
    // these values appear in the presets panel.
    tarvo->Store()->getPresets(0)->SetName(QStringLiteral("Hall"));
    tarvo->Store()->getPresets(1)->SetName(QStringLiteral("Foyer"));
    tarvo->Store()->SetLiveAndEditPreset(false, 1);
    tarvo->Store()->SetOnStartPreset(4);
    // A unit seen on the network, whose presets were changed since the last synchronisation.
    Ref<IDevice> device(tarvo->Device());
    const QString mac = QStringLiteral("00-1A-2B-3C-4D-5E");
    // The device and its Ethernet interface get the same hard_addr value, so both refer to one
    // unit.
    device->RefreshFromNetwork({{QStringLiteral("hard_addr"), mac}});
    Ref<IVexo_Media_Intf> eth = NewEthernetIntf(device);
    eth->InitFromNetwork({{QStringLiteral("hard_addr"), mac},
                          {QStringLiteral("ip0"), QStringLiteral("192.168.1.20|255.255.255.0|0.0.0.0|1")},
                          {QStringLiteral("ip1"), QStringLiteral("10.0.0.7|255.0.0.0|0.0.0.0|0")},
                          {QStringLiteral("service_port"), QStringLiteral("9000")},
                          {QStringLiteral("service_ip"), QStringLiteral("192.168.1.20")}});
    tarvo->Store()->SetTimeTagVirtual(5);

    // One clipboard service is shared by the presets panel and the connection editor.
    TClipboardService clipboard(QGuiApplication::clipboard());
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    auto* presets = new TFormDevicesHelper(&page);
    presets->SetClipboard(&clipboard);
    auto* edit = new TFormConnectionEdit(&page);
    edit->SetClipboard(&clipboard);
    auto* info = new TFormConnectionInfo(&page);
    row->addWidget(presets, 2);
    row->addWidget(edit, 2);
    row->addWidget(info, 2);
    // All three panels bind to the same Tarvo instance after they have been added to the layout.
    for (TFormInstOwned* f : std::initializer_list<TFormInstOwned*>{presets, edit, info})
        f->SetInstOwner(tarvo->Instance());
    // Preferences are opened before the first shot so that they appear in it.
    presets->Panel().OpenPreferences();
    page.resize(1100, 560);
    page.show();
    // The program exits with code 1 if the page is never exposed, and then no picture is written.
    if (!QTest::qWaitForWindowExposed(&page))
        return 1;
    QTest::qWait(120);
    page.grab().save(dir + "/device_panels.png");
    // The second shot adds the rename editor and the re-synch toggle to the page already shown.
    // That is why a 60 ms wait is enough before grabbing it again.
    presets->Panel().OpenChangeName();
    info->Panel().ToggleReSynch(true);
    QTest::qWait(60);
    page.grab().save(dir + "/device_panels_rename.png");
    return 0;
}
