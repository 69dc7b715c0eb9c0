/*
 * An editor for one processor instance, with DSP and Setup views in a stacked widget. When the
 * owner changes, bind finds the processor, makes one tab per input and then per output, and
 * listens for name, password and response messages. showChannel embeds the blocks' shared editors
 * for the selected tab into fixed pages and boxes. While a processor is bound, a timer polls
 * channel levels into the signal, clip and mute lights every 150 ms. Channels can be renamed,
 * copied and pasted, through the undo journal when the services give one, and the Setup view sends
 * password lock flags to the device.
 */
#include "app/formtarvo.h"

#include "app/channelgraph.h"
#include "app/formconnectionedit.h"
#include "app/formconnectioninfo.h"
#include "app/formdeviceshelper.h"
#include "app/formembed.h"
#include "app/gaincomponent.h"
#include "core/versioning.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/gains.h"
#include "dsp/mixer.h"
#include "dsp/xover.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"
#include "core/resstrings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Installs a vertical layout with 2 px margins on w and returns it for adding widgets.
QVBoxLayout* column(QWidget* w)
{
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(2, 2, 2, 2);
    return l;
}

// Empty for instances that do not support IInstForm, so they never match a form class name.
QString formClassOf(IInstance* instance)
{
    Ref<IInstForm> holder = Supports<IInstForm>(RefOf(instance));
    return holder ? holder->GetFormClass().ClassName : QString();
}

// The first block of the channel whose editor is of that class.
IInstance* blockOf(IChannel* ch, const TFormClass& formClass)
{
    // A null channel, or one with no block of that class, gives null.
    for (int i = 0; ch && i < ch->GetChannelBlocksCount(); ++i)
        if (IInstance* b = ch->getChannelBlocks(i); b && formClassOf(b) == formClass.ClassName)
            return b;
    return nullptr;
}

void setLight(QFrame* light, quint32 argb)
{
    const QColor c = QColor::fromRgba(argb);
    // The colour shown is kept in the lightColor property. An unchanged colour returns early, so
    // the style sheet is not set again on every meter poll. SignalColor and ClipColor read the
    // property back.
    if (light->property("lightColor").value<QColor>() == c)
        return;
    light->setProperty("lightColor", c);
    light->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #202020; border-radius: 3px;")
                             .arg(c.name(QColor::HexRgb)));
}

// A channel's control when its form has one per channel, else the whole form.
void embedChannel(IInstance* block, QPointer<QWidget>& formSlot, QPointer<QWidget>& controlSlot, QWidget* container,
                  TChannelType type, int index, QWidget* keeper)
{
    QWidget* form = SharedFormOf(block, formSlot, keeper);
    // A form that implements IChanneledForm hands out one control per channel, which goes into
    // container. Any other form is embedded whole, after the channel slot is emptied.
    if (form && dynamic_cast<IChanneledForm*>(form)) {
        EmbedChannelControl(form, type, index, controlSlot, container);
    } else {
        EmbedChannelControl(nullptr, type, index, controlSlot, container); // hands back the old one
        if (form)
            EmbedInstanceForm(block, formSlot, container);
    }
}

} // namespace

// Returns an empty string on success and otherwise the message to show. Checks run in order:
// mismatch, empty, then format, so "12a4" typed twice reports the format. code is written only on
// success; for example, "0042" gives 42.
QString CheckTarvoPassword(const QString& password, const QString& retyped, int* code)
{
    if (password != retyped)
        return rs("Password fields are different.");
    if (password.isEmpty())
        return rs("Password cannot be empty.");
    // Exactly four ASCII digits: no sign, blank or other numeral.
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    if (!fourDigits.match(password).hasMatch())
        return rs("Password must be a four digits number.");
    if (code)
        *code = password.toInt();
    return QString();
}

void TFormTarvo::Register(const TEditorServices* services)
{
    // Installs the factory on the form class. Every form it creates later gets the same services
    // pointer.
    TarvoFormClass().Create = [services] { return static_cast<QObject*>(new TFormTarvo(services)); };
}

TFormTarvo::TFormTarvo(const TEditorServices* services, QWidget* parent) : TFormInstOwned(parent), FServices(services)
{
    setObjectName(QStringLiteral("FormTarvo"));
    auto* root = column(this);
    auto* top = new QHBoxLayout;
    FHeader = new QLabel(this);
    QFont f = FHeader->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    FHeader->setFont(f);
    FDSPButton = new QRadioButton(QStringLiteral("DSP"), this);
    FSetupButton = new QRadioButton(QStringLiteral("Setup"), this);
    auto* views = new QButtonGroup(this);
    views->addButton(FDSPButton, vDSP);
    views->addButton(FSetupButton, vSetup);
    top->addWidget(FHeader);
    top->addStretch(1);
    top->addWidget(FDSPButton);
    top->addWidget(FSetupButton);
    root->addLayout(top);
    FViews = new QStackedWidget(this);
    root->addWidget(FViews, 1);
    auto* dsp = new QWidget;
    auto* setup = new QWidget;
    FViews->addWidget(dsp);
    FViews->addWidget(setup);
    buildDSP(dsp);
    buildSetup(setup);
    // The ids given to addButton equal the TView values and the page indexes in FViews.
    connect(views, &QButtonGroup::idClicked, this, [this](int id) { SetView(TView(id)); });
    SetView(vDSP);

    FMeterTimer.setInterval(150);
    connect(&FMeterTimer, &QTimer::timeout, this, &TFormTarvo::RefreshMeters);
    // A clipboard change from any source checks again whether Paste applies to the selected
    // channel.
    if (QClipboard* c = QGuiApplication::clipboard())
        connect(c, &QClipboard::dataChanged, this, &TFormTarvo::updatePaste);
}

TFormTarvo::~TFormTarvo()
{
    FMeterTimer.stop();
    // Releasing the owner stops the meters and stops listening to the owner and its blocks.
    if (FOwner)
        release(FOwner);
    // The embedded editors leave their blocks before this form's widgets go.
    for (QPointer<QWidget>* slot : {&FEQ, &FXOver, &FLimiter, &FMixer, &FInGains, &FOutGains, &FInDelays, &FOutDelays})
        delete slot->data();
}

QWidget* TFormTarvo::blockPage(const QString& name)
{
    // Owned by the form, hidden, until the block tabs take it: the pages of the kind of channel
    // never chosen would otherwise belong to nobody.
    auto* page = new QWidget(this);
    page->hide();
    page->setObjectName(name);
    column(page);
    return page;
}

void TFormTarvo::buildDSP(QWidget* page)
{
    auto* l = column(page);
    auto* tabsRow = new QHBoxLayout;
    FTabs = new QTabBar(page);
    FTabs->setObjectName(QStringLiteral("ChannelTabs"));
    FTabs->setExpanding(false);
    FTabs->installEventFilter(this);
    FCopy = new QPushButton(QStringLiteral("Copy"), page);
    FPaste = new QPushButton(QStringLiteral("Paste"), page);
    FPaste->setEnabled(false);
    tabsRow->addWidget(FTabs, 1);
    tabsRow->addWidget(FCopy);
    tabsRow->addWidget(FPaste);
    l->addLayout(tabsRow);
    connect(FTabs, &QTabBar::currentChanged, this, [this](int) { showChannel(); });
    connect(FCopy, &QPushButton::clicked, this, &TFormTarvo::CopyChannel);
    connect(FPaste, &QPushButton::clicked, this, &TFormTarvo::PasteChannel);

    auto* editors = new QHBoxLayout;
    FBlockTabs = new QTabWidget(page);
    FBlockTabs->setObjectName(QStringLiteral("BlockTabs"));
    // Room for the tallest block editor (crossover chart and its two cut boxes).
    FBlockTabs->setMinimumHeight(510);
    FEQPage = blockPage(QStringLiteral("EQ"));
    FInDelayPage = blockPage(QStringLiteral("Delay"));
    // The output page has no title of its own. It holds the Mixer and Delay boxes side by side,
    // sharing width 3 to 2.
    FMixerDelayPage = blockPage(QString());
    {
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 0);
        static_cast<QBoxLayout*>(FMixerDelayPage->layout())->addLayout(h);
        auto* mixerBox = new QGroupBox(QStringLiteral("Mixer"), FMixerDelayPage);
        auto* delayBox = new QGroupBox(QStringLiteral("Delay"), FMixerDelayPage);
        FMixerArea = mixerBox;
        FOutDelayArea = delayBox;
        column(mixerBox);
        column(delayBox);
        h->addWidget(mixerBox, 3);
        h->addWidget(delayBox, 2);
    }
    FXOverPage = blockPage(QStringLiteral("XOver"));
    FLimiterPage = blockPage(QStringLiteral("Limiter"));
    editors->addWidget(FBlockTabs, 1);
    FLevelBox = new QGroupBox(QStringLiteral("Level"), page);
    column(FLevelBox);
    FMasterBox = new QGroupBox(QStringLiteral("MASTER"), page);
    column(FMasterBox);
    editors->addWidget(FLevelBox);
    editors->addWidget(FMasterBox);
    l->addLayout(editors, 3);

    FResponseButton = new QToolButton(page);
    FResponseButton->setText(QStringLiteral("Complete Response"));
    FResponseButton->setCheckable(true);
    FResponseButton->setChecked(true);
    FResponseButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FResponseButton->setArrowType(Qt::DownArrow);
    FResponseButton->setAutoRaise(true);
    FResponse = new TChannelGraph(page);
    FResponse->setMinimumHeight(190);
    connect(FResponseButton, &QToolButton::toggled, this, [this](bool open) {
        FResponseButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // SelectedChannel() >= inputs() means an output tab is selected. Only outputs have a
        // response graph.
        FResponse->setVisible(open && SelectedChannel() >= inputs());
    });
    l->addWidget(FResponseButton);
    l->addWidget(FResponse, 2);

    auto* meters = new QGroupBox(QStringLiteral("Levels Feedback"), page);
    auto* g = new QGridLayout(meters);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(3);
    auto* inLabel = new QLabel(QStringLiteral("INPUTS"), meters);
    auto* outLabel = new QLabel(QStringLiteral("OUTPUTS"), meters);
    inLabel->setAlignment(Qt::AlignCenter);
    outLabel->setAlignment(Qt::AlignCenter);
    g->addWidget(inLabel, 0, 1, 1, 2);
    g->addWidget(outLabel, 0, 3, 1, 6);
    for (int k = 0; k < 8; ++k) {
        // The labels assume two inputs: k = 0, 1 read 1, 2, and k = 2..7 read 1..6 for the
        // outputs.
        auto* number = new QLabel(QString::number(k < 2 ? k + 1 : k - 1), meters);
        number->setAlignment(Qt::AlignCenter);
        g->addWidget(number, 1, k + 1);
    }
    g->addWidget(new QLabel(QStringLiteral("SIGNAL"), meters), 2, 0);
    g->addWidget(new QLabel(QStringLiteral("CLIP"), meters), 3, 0);
    g->addWidget(new QLabel(QStringLiteral("MUTE"), meters), 4, 0);
    // Light k and mute button k belong to channel tab k, the same index that RefreshMeters and
    // muteClicked use.
    for (int k = 0; k < 8; ++k) {
        auto* s = new QFrame(meters);
        auto* c = new QFrame(meters);
        for (QFrame* light : {s, c})
            light->setFixedSize(28, 12);
        s->setObjectName(QStringLiteral("Signal%1").arg(k));
        c->setObjectName(QStringLiteral("Clip%1").arg(k));
        setLight(s, TTarvoMeterRules::SignalOff);
        setLight(c, TTarvoMeterRules::ClipOff);
        auto* m = new QToolButton(meters);
        m->setText(QStringLiteral("M"));
        m->setCheckable(true);
        m->setObjectName(QStringLiteral("Mute%1").arg(k));
        m->setFixedWidth(28);
        // No meter update fights a button that is held down.
        connect(m, &QToolButton::pressed, this, [this] { FMeterTimer.stop(); });
        // Polling restarts only while a processor is bound.
        connect(m, &QToolButton::released, this, [this] {
            if (FProcessor)
                FMeterTimer.start();
        });
        connect(m, &QToolButton::clicked, this, &TFormTarvo::muteClicked);
        g->addWidget(s, 2, k + 1, Qt::AlignCenter);
        g->addWidget(c, 3, k + 1, Qt::AlignCenter);
        g->addWidget(m, 4, k + 1, Qt::AlignCenter);
        FSignal.push_back(s);
        FClip.push_back(c);
        FMutes.push_back(m);
    }
    g->setColumnStretch(9, 1);
    l->addWidget(meters);
}

void TFormTarvo::buildSetup(QWidget* page)
{
    auto* l = column(page);
    auto* connection = new QGroupBox(QStringLiteral("Connection Settings"), page);
    column(connection);
    FConnectionArea = connection;
    auto* presets = new QGroupBox(QStringLiteral("Presets"), page);
    column(presets);
    FPresetsArea = presets;
    FConnectionInfo = new TFormConnectionInfo(connection);
    FConnectionEdit = new TFormConnectionEdit(connection);
    connection->layout()->addWidget(FConnectionInfo);
    connection->layout()->addWidget(FConnectionEdit);
    FPresetsPanel = new TFormDevicesHelper(presets);
    presets->layout()->addWidget(FPresetsPanel);
    auto* row = new QHBoxLayout;
    row->addWidget(connection, 1);
    row->addWidget(presets, 1);
    l->addLayout(row, 1);

    auto* lock = new QGroupBox(QStringLiteral("Password Lock"), page);
    auto* g = new QGridLayout(lock);
    for (int i = 0; i < 10; ++i) {
        auto* box = new QCheckBox(lock);
        box->setObjectName(QStringLiteral("Lock%1").arg(i));
        // Ten boxes in two columns of five: box i goes to row i % 5, column i / 5, so box 7 sits
        // at row 2, column 1. Their bits stay 0 until bind fills them from the lock table.
        g->addWidget(box, i % 5, i / 5);
        FLockBoxes.push_back(box);
        FLockBits.push_back(0);
    }
    auto* fields = new QGridLayout;
    FPassword = new QLineEdit(lock);
    FRetype = new QLineEdit(lock);
    for (QLineEdit* e : {FPassword, FRetype}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(16);
    }
    fields->addWidget(new QLabel(QStringLiteral("New Password"), lock), 0, 0);
    fields->addWidget(FPassword, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Retype Password"), lock), 1, 0);
    fields->addWidget(FRetype, 1, 1);
    FLockButton = new QPushButton(QStringLiteral("Lock"), lock);
    fields->addWidget(FLockButton, 2, 1);
    g->addLayout(fields, 0, 2, 5, 1);
    g->setColumnStretch(3, 1);
    connect(FLockButton, &QPushButton::clicked, this, &TFormTarvo::lockClicked);
    l->addWidget(lock);
    l->addStretch(1);
}

// Checks the matching radio button too, so calls from code keep the buttons in step. setChecked
// does not emit idClicked, so this does not loop back here.
void TFormTarvo::SetView(TView view)
{
    (view == vDSP ? FDSPButton : FSetupButton)->setChecked(true);
    FViews->setCurrentIndex(int(view));
    FHeader->setText(view == vDSP ? QStringLiteral("DSP") : QStringLiteral("Setup"));
}

TFormTarvo::TView TFormTarvo::View() const
{
    return TView(FViews->currentIndex());
}

QString TFormTarvo::HeaderText() const
{
    return FHeader->text();
}

// Uses the services' clipboard when one is given. Otherwise it creates one owned by this form on
// first use and reuses it.
TClipboardService* TFormTarvo::clipboard()
{
    if (FServices && FServices->Clipboard)
        return FServices->Clipboard;
    if (!FOwnClipboard)
        FOwnClipboard = new TClipboardService(QGuiApplication::clipboard(), this);
    return FOwnClipboard;
}

// Through the channel holder's key, so that a journal records the rename as one step.
void TFormTarvo::renameChannel(int tab, const QString& name)
{
    // For example, output index 1 writes key Channels.Output2.Name. With no journal, or when
    // WriteDeviceKeys returns a non-empty result, the name is also set directly on the channel.
    Ref<IChannel> ch = channelOfTab(tab);
    if (!ch || !FProcessor)
        return;
    TUndoJournal* journal = FServices ? FServices->Journal : nullptr;
    const bool input = ch->GetChType() == ctInput;
    const QString key = QStringLiteral("Channels.%1%2.Name").arg(input ? QStringLiteral("Input") : QStringLiteral("Output")).arg(ch->GetChIndex() + 1);
    if (!journal || !WriteDeviceKeys(FProcessor, {{key, name}}, journal, QStringLiteral("Rename ") + ch->GetChName()).isEmpty())
        ch->SetChName(name);
}

// Falls back to 2 when no processor or no channel holder is present.
int TFormTarvo::inputs() const
{
    IHasChannels* h = FProcessor ? FProcessor->Channels() : nullptr;
    return h ? h->GetNInputs() : 2;
}

// Inputs come first: with 2 inputs, tab 3 is output index 1. A negative tab, such as -1 from an
// empty tab bar, gives null.
Ref<IChannel> TFormTarvo::channelOfTab(int tab) const
{
    IHasChannels* h = FProcessor ? FProcessor->Channels() : nullptr;
    if (!h || tab < 0)
        return {};
    return tab < h->GetNInputs() ? h->getInputs(tab) : h->getOutputs(tab - h->GetNInputs());
}

void TFormTarvo::SelectChannel(int tab)
{
    FTabs->setCurrentIndex(tab);
}

int TFormTarvo::SelectedChannel() const
{
    return FTabs->currentIndex();
}

QWidget* TFormTarvo::DelayControl() const
{
    // Chooses the input or output delay control by whether the selected tab is an input.
    return SelectedChannel() < inputs() ? FInDelayControl.data() : FOutDelayControl.data();
}

// ---------------------------------------------------------------------------------------------
// The owner

void TFormTarvo::OwnerChanged(IInstance* previous)
{
    // The previous owner is released before bind reads FOwner. The three Setup panels then get the
    // new owner too.
    if (previous)
        release(previous);
    bind();
    for (TFormInstOwned* panel : {static_cast<TFormInstOwned*>(FConnectionInfo), static_cast<TFormInstOwned*>(FConnectionEdit),
                                  static_cast<TFormInstOwned*>(FPresetsPanel)})
        panel->SetInstOwner(FOwner);
}

// Stops polling and leaves the owner and every processor block, so no listener keeps calling into
// this form. The graph drops its channels before FProcessor is cleared.
void TFormTarvo::release(IInstance* owner)
{
    FMeterTimer.stop();
    Leave(owner);
    if (FProcessor)
        for (int b = 0; b < FProcessor->BlockCount(); ++b)
            Leave(FProcessor->BlockInstance(b));
    FResponse->SetChannels(nullptr, ctOutput);
    FProcessor = nullptr;
    FTarvo = nullptr;
}

void TFormTarvo::bind()
{
    // FProcessor is set only when the preset object is a TProcessor. Otherwise the tabs stay empty
    // and showChannel runs with no channel, which hides the graph.
    Ref<ITarvoPreset> tarvo = FOwner ? Supports<ITarvoPreset>(RefOf(FOwner)) : Ref<ITarvoPreset>();
    FTarvo = tarvo.get();
    FProcessor = dynamic_cast<TProcessor*>(FTarvo);
    {
        // Signals are blocked, so removing tabs does not run showChannel for each index on the
        // way.
        const QSignalBlocker block(FTabs);
        while (FTabs->count())
            FTabs->removeTab(0);
    }
    if (!FProcessor) {
        showChannel();
        return;
    }
    IHasChannels* h = FProcessor->Channels();
    {
        const QSignalBlocker block(FTabs);
        // One empty tab per input, then per output. refreshTabNames fills the captions once every
        // tab exists.
        for (int k = 0; k < h->GetNInputs() + h->GetNOutputs(); ++k)
            FTabs->addTab(QString());
        FTabs->setCurrentIndex(0);
    }
    refreshTabNames();

    ListenToOwner({MsgChannelNameChanged}, [this](const TMsgParams&) {
        refreshTabNames();
        FResponse->Invalidate();
    });
    ListenToOwner({MsgDevicePasswordFlagsChanged, MsgDevicePasswordSet}, [this](const TMsgParams& p) {
        // The device comes first, then the flag word.
        ShowLockFlags(quint32(MsgParam<int64_t>(p, 1)));
    });

    // The summed output responses redraw (once per burst) when a block that shapes them changes.
    std::vector<IMsgServer*> servers;
    for (int k = 0; k < h->GetNOutputs(); ++k) {
        Ref<IChannel> ch = h->getOutputs(k);
        for (int b = 0; ch && b < ch->GetChannelBlocksCount(); ++b) {
            IInstance* block = ch->getChannelBlocks(b);
            const QString cls = block ? formClassOf(block) : QString();
            if (cls != EQParametricFormClass().ClassName && cls != XOverFormClass().ClassName
                && cls != GainFormClass().ClassName)
                continue;
            Ref<IMsgServer> bs = block->GetMsgServer();
            // A block with no message server is skipped, and so is one whose server is already in
            // servers. Each server gets a single listener.
            if (!bs || std::find(servers.begin(), servers.end(), bs.get()) != servers.end())
                continue;
            servers.push_back(bs.get());
            // A preset taking effect reloads the blocks whole.
            Listen(bs.get(), {MsgResponseChanged, MsgFullUpdated}, [this](const TMsgParams&) { FResponse->Invalidate(); });
        }
    }
    FResponse->SetChannels(h, ctOutput);

    const std::vector<TProcessorLock>& locks = FProcessor->Table().Locks;
    // Boxes beyond the lock table are hidden and get bit 0. A box with bit 0 is never checked by
    // ShowLockFlags.
    for (size_t i = 0; i < FLockBoxes.size(); ++i) {
        const bool used = i < locks.size();
        FLockBoxes[i]->setVisible(used);
        FLockBoxes[i]->setText(used ? locks[i].Text : QString());
        FLockBits[i] = used ? locks[i].Bit : 0;
    }
    // With no device the flags are 0, which shows the form unlocked.
    ShowLockFlags(FProcessor->Device() ? FProcessor->Device()->PasswordFlags() : 0);

    // Masters do not follow the chosen channel.
    if (Ref<IChannel> out = h->GetNOutputs() > 0 ? h->getOutputs(0) : Ref<IChannel>())
        if (IInstance* gains = blockOf(out.get(), GainFormClass()))
            EmbedChannelControl(SharedFormOf(gains, FOutGains, this), ctOutput, -1, FMasterControl, FMasterBox);
    showChannel();
    // The meters are read once right away and then on every timer tick.
    RefreshMeters();
    FMeterTimer.start();
}

void TFormTarvo::refreshTabNames()
{
    for (int k = 0; k < FTabs->count(); ++k)
        if (Ref<IChannel> ch = channelOfTab(k))
            FTabs->setTabText(k, ch->GetChName());
    // If the level control is a TGainComponent, it also shows the selected channel's name.
    if (auto* fader = qobject_cast<TGainComponent*>(FLevelControl.data()))
        if (Ref<IChannel> ch = channelOfTab(SelectedChannel()))
            fader->SetChName(ch->GetChName());
}

void TFormTarvo::showChannel()
{
    const int tab = SelectedChannel();
    Ref<IChannel> ch = channelOfTab(tab);
    const bool input = tab < inputs();
    const TChannelType type = input ? ctInput : ctOutput;
    const int index = input ? tab : tab - inputs();

    // The block tabs of this kind of channel.
    QList<QPair<QWidget*, QString>> pages;
    if (input)
        pages = {{FEQPage, QStringLiteral("EQ")}, {FInDelayPage, QStringLiteral("Delay")}};
    else
        pages = {{FEQPage, QStringLiteral("EQ")}, {FMixerDelayPage, QStringLiteral("Mixer && Delay")},
                 {FXOverPage, QStringLiteral("XOver")}, {FLimiterPage, QStringLiteral("Limiter")}};
    // Tabs are rebuilt only when the set of pages changes, that is, when moving between an input
    // and an output. The old index is kept if it still exists: moving from an output's XOver tab
    // (index 2) to an input, which has two pages, falls back to 0.
    bool same = FBlockTabs->count() == pages.size();
    for (int i = 0; same && i < pages.size(); ++i)
        same = FBlockTabs->widget(i) == pages[i].first;
    if (!same) {
        const int current = FBlockTabs->currentIndex();
        while (FBlockTabs->count())
            FBlockTabs->removeTab(0);
        for (const auto& [w, text] : pages)
            FBlockTabs->addTab(w, text);
        FBlockTabs->setCurrentIndex(current > 0 && current < FBlockTabs->count() ? current : 0);
    }
    // Pages taken out of the tab widget are not deleted. They are hidden and stay children of the
    // form.
    for (QWidget* w : {FEQPage, FInDelayPage, FMixerDelayPage, FXOverPage, FLimiterPage})
        if (FBlockTabs->indexOf(w) < 0)
            w->hide();

    // With no channel, the graph and its button hide, and the embedded editors stay as they were.
    if (!ch) {
        FResponse->hide();
        FResponseButton->hide();
        return;
    }
    EmbedInstanceForm(blockOf(ch.get(), EQParametricFormClass()), FEQ, FEQPage);
    if (IInstance* gains = blockOf(ch.get(), GainFormClass()))
        embedChannel(gains, input ? FInGains : FOutGains, FLevelControl, FLevelBox, type, index, this);
    if (auto* fader = qobject_cast<TGainComponent*>(FLevelControl.data())) {
        // The fader carries the channel's name; editing it there renames the channel.
        fader->SetChName(ch->GetChName());
        // The guard makes the callback do nothing once the form is gone. tab is captured when the
        // fader is embedded, so the rename goes to the channel shown then.
        fader->OnChNameChange = [guard = QPointer<TFormTarvo>(this), tab](TGainComponent* c) {
            if (guard)
                guard->renameChannel(tab, c->ChName().trimmed());
        };
    }
    if (input) {
        if (IInstance* d = blockOf(ch.get(), DelayFormClass()))
            embedChannel(d, FInDelays, FInDelayControl, FInDelayPage, type, index, this);
    } else {
        if (IInstance* m = blockOf(ch.get(), MixerFormClass()))
            embedChannel(m, FMixer, FMixerControl, FMixerArea, type, index, this);
        if (IInstance* d = blockOf(ch.get(), DelayFormClass()))
            embedChannel(d, FOutDelays, FOutDelayControl, FOutDelayArea, type, index, this);
        EmbedInstanceForm(blockOf(ch.get(), XOverFormClass()), FXOver, FXOverPage);
        EmbedInstanceForm(blockOf(ch.get(), LimiterCompressorFormClass()), FLimiter, FLimiterPage);
        // The index counts among outputs only.
        FResponse->SetSelected(index);
    }
    FResponseButton->setVisible(!input);
    // The graph also follows the Complete Response toggle.
    FResponse->setVisible(!input && FResponseButton->isChecked());
    updatePaste();
}

// ---------------------------------------------------------------------------------------------
// Channel captions

bool TFormTarvo::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on a tab opens the caption editor and consumes the event. On empty bar space
    // tabAt is -1, and the event is passed on.
    if (watched == FTabs && event->type() == QEvent::MouseButtonDblClick) {
        const int tab = FTabs->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (tab >= 0) {
            EditTabCaption(tab);
            return true;
        }
    }
    // FEditedTab is set to -1 before hiding, so any editingFinished that follows renames nothing,
    // because channelOfTab(-1) is null.
    if (watched == FTabEditor && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FEditedTab = -1;
        FTabEditor->hide();
        return true;
    }
    return TFormInstOwned::eventFilter(watched, event);
}

QLineEdit* TFormTarvo::EditTabCaption(int tab)
{
    // The editor is created once, as a child of the tab bar, and reused. Returns null for a tab
    // out of range.
    if (tab < 0 || tab >= FTabs->count())
        return nullptr;
    if (!FTabEditor) {
        FTabEditor = new QLineEdit(FTabs);
        FTabEditor->setObjectName(QStringLiteral("TabEditor"));
        FTabEditor->setMaxLength(64);
        FTabEditor->installEventFilter(this);
        connect(FTabEditor, &QLineEdit::editingFinished, this, [this] {
            // FEditedTab is reset first, so a repeated editingFinished passes -1 and renames
            // nothing.
            const int edited = FEditedTab;
            FEditedTab = -1;
            FTabEditor->hide();
            renameChannel(edited, FTabEditor->text().trimmed());
            // Refreshed even when no rename took effect, which puts the channel's real name back
            // on the tab.
            refreshTabNames();
        });
    }
    FEditedTab = tab;
    FTabEditor->setGeometry(FTabs->tabRect(tab));
    FTabEditor->setText(FTabs->tabText(tab));
    FTabEditor->selectAll();
    FTabEditor->show();
    FTabEditor->setFocus();
    return FTabEditor;
}

// ---------------------------------------------------------------------------------------------
// Copy and paste of a channel

void TFormTarvo::CopyChannel()
{
    // The channel writes itself into a node named Channel, and the bytes go to the clipboard under
    // the channel's own format. Paste is enabled only for a channel with that same format.
    Ref<IChannel> ch = channelOfTab(SelectedChannel());
    Ref<IXMLEdit> edit = ch ? Supports<IXMLEdit>(ch) : Ref<IXMLEdit>();
    if (!edit)
        return;
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(QStringLiteral("Channel"));
    edit->SaveToXML(node);
    clipboard()->SetData({{edit->getClipBoardFormat(), node->SaveToBytes()}});
    updatePaste();
}

void TFormTarvo::PasteChannel()
{
    Ref<IChannel> ch = channelOfTab(SelectedChannel());
    Ref<IXMLEdit> edit = ch ? Supports<IXMLEdit>(ch) : Ref<IXMLEdit>();
    if (!edit || !clipboard()->HasFormat(edit->getClipBoardFormat()))
        return;
    const QByteArray bytes = clipboard()->Data(edit->getClipBoardFormat());
    Ref<IXMLNode> node = NewXMLNode();
    try {
        node->LoadFromBytes(bytes);
    } catch (const std::exception&) {
        return; // not a channel: nothing changes
    }
    // The data is loaded with the program's file version, split into its parts, as its version.
    auto load = [&] { edit->LoadFromXML(node, SplitVersion(FileVersionText())); };
    // With a journal, the load runs inside RecordDeviceEdit as one undoable step named after the
    // target channel.
    if (TUndoJournal* journal = FServices ? FServices->Journal : nullptr)
        RecordDeviceEdit(FProcessor, journal, QStringLiteral("Paste ") + ch->GetChName(), load);
    else
        load();
    // The graph is redrawn because pasted settings can change the output responses.
    FResponse->Invalidate();
}

void TFormTarvo::updatePaste()
{
    Ref<IChannel> ch = channelOfTab(SelectedChannel());
    Ref<IXMLEdit> edit = ch ? Supports<IXMLEdit>(ch) : Ref<IXMLEdit>();
    // Enabled only when the selected channel supports IXMLEdit and the clipboard holds its format.
    FPaste->setEnabled(edit && clipboard()->HasFormat(edit->getClipBoardFormat()));
}

// ---------------------------------------------------------------------------------------------
// Meters

QColor TFormTarvo::SignalColor(int k) const
{
    // An index out of range gives an invalid QColor.
    return k >= 0 && k < int(FSignal.size()) ? FSignal[size_t(k)]->property("lightColor").value<QColor>() : QColor();
}

QColor TFormTarvo::ClipColor(int k) const
{
    return k >= 0 && k < int(FClip.size()) ? FClip[size_t(k)]->property("lightColor").value<QColor>() : QColor();
}

QToolButton* TFormTarvo::MuteButton(int k) const
{
    return k >= 0 && k < int(FMutes.size()) ? FMutes[size_t(k)] : nullptr;
}

// Light k follows tab k. An output reads limiter k - n, so with 2 inputs, tab 4 reads limiter 2. A
// missing limiter leaves limiterMax at 0. TTarvoMeterRules decides each light from the channel
// kind, the level and the limiter peak.
void TFormTarvo::RefreshMeters()
{
    if (!FProcessor)
        return;
    const int n = inputs();
    for (int k = 0; k < int(FSignal.size()); ++k) {
        Ref<IChannel> ch = channelOfTab(k);
        if (!ch)
            continue;
        const bool input = k < n;
        const float level = ch->GetChSignalLevel();
        float limiterMax = 0;
        if (!input)
            if (ILimiterCompressor* lim = FTarvo->Limiter(k - n))
                limiterMax = lim->GetMaxLevel();
        setLight(FSignal[size_t(k)],
                 TTarvoMeterRules::SignalLit(input, level) ? TTarvoMeterRules::SignalOn : TTarvoMeterRules::SignalOff);
        setLight(FClip[size_t(k)], TTarvoMeterRules::ClipLit(input, level, limiterMax) ? TTarvoMeterRules::ClipOn
                                                                                        : TTarvoMeterRules::ClipOff);
        // A button that is not held follows the channel's hardware mute.
        if (!FMutes[size_t(k)]->isDown())
            FMutes[size_t(k)]->setChecked(ch->GetChHWMute());
    }
}

void TFormTarvo::muteClicked()
{
    if (!FProcessor)
        return;
    // Bit k of the mask is mute k: with mutes 0 and 3 checked, the mask is 0b1001 = 9. If sending
    // fails, no channel's mute state changes.
    uint32_t mask = 0;
    for (int k = 0; k < int(FMutes.size()); ++k)
        if (FMutes[size_t(k)]->isChecked())
            mask |= 1u << k;
    if (!FProcessor->SendHardwareMutes(mask))
        return;
    // The buttons keep what was sent until the unit's next levels say otherwise.
    for (int k = 0; k < int(FMutes.size()); ++k)
        if (Ref<IChannel> ch = channelOfTab(k))
            ch->SetChHWMute(FMutes[size_t(k)]->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Password lock

QCheckBox* TFormTarvo::LockBox(int row) const
{
    return row >= 0 && row < int(FLockBoxes.size()) ? FLockBoxes[size_t(row)] : nullptr;
}

void TFormTarvo::ShowLockFlags(quint32 flags)
{
    FLockFlags = flags;
    for (size_t i = 0; i < FLockBoxes.size(); ++i) {
        // A box is checked only when all of its bits are set, so a box with bits 0x6 stays clear
        // for flags 0x2. Boxes can be edited only while flags are 0, and any set flag turns the
        // button into Unlock.
        const bool set = FLockBits[i] && (flags & FLockBits[i]) == FLockBits[i];
        FLockBoxes[i]->setChecked(set);
        FLockBoxes[i]->setEnabled(flags == 0);
    }
    FLockButton->setText(flags ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
}

void TFormTarvo::lockClicked()
{
    // The password is checked first and any refusal is shown. Nothing is sent without a device.
    // When unlocked, the flags are the OR of the checked boxes' bits. Both fields are cleared
    // after sending.
    int code = 0;
    const QString refused = CheckTarvoPassword(FPassword->text(), FRetype->text(), &code);
    if (!refused.isEmpty()) {
        Prompt().ShowMessage(refused);
        return;
    }
    if (!FProcessor || !FProcessor->Device())
        return;
    // Locked, the button lifts the lock: the code goes with no flags, and the unit decides.
    quint32 flags = 0;
    if (!FLockFlags)
        for (size_t i = 0; i < FLockBoxes.size(); ++i)
            if (FLockBoxes[i]->isChecked())
                flags |= FLockBits[i];
    FProcessor->Device()->SetPassword(int32_t(code), int32_t(flags));
    FPassword->clear();
    FRetype->clear();
}
