/*
 * Edits the first way of a crossover block, with a graph of its response above a high-pass panel
 * and a low-pass panel, each holding a cutoff, an order and a filter family. Enter in a box or a
 * family pick runs apply, which checks both cuts against the block's key checks and writes the way
 * as one undo step through FEdits. showWay fills the boxes and the graph back from the block
 * whenever the owner reports a way change or a full update. A refusal raised during setVias is
 * shown only after the edit ends, through a zero-interval single-shot timer. The lock state
 * enables or disables the boxes and Paste.
 */
#include "app/formxover.h"

#include "app/filtergraph.h"
#include "app/model/typed_number.h"
#include "dsp/xover.h"
#include "core/resstrings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Selector entries, in this order, and the family numbers of each side.
const char* const kFamilies[] = {"Bypass", "Butterworth", "Linkwith-Riley", "Bessel"};
const int32_t kLowTypes[] = {XBypass, XButtL, XLRL, XBesselL};
const int32_t kHighTypes[] = {XBypass, XButtH, XLRH, XBesselH};

// Maps a family number to its selector index for that side, e.g. XLRH on the high side gives 2
// ("Linkwith-Riley"). -1 leaves the selector with no entry.
int entryOf(int32_t tipo, bool low)
{
    const int32_t* types = low ? kLowTypes : kHighTypes;
    for (int i = 0; i < 4; ++i)
        if (types[i] == tipo)
            return i;
    return -1; // a custom cut from a file: no entry
}

} // namespace

TFormXOver::TFormXOver(const TEditorServices* services, QWidget* parent) : TFormInstOwned(parent), FEdits(services)
{
    auto* l = new QVBoxLayout(this);
    FGraph = new TFilterGraph(this);
    FGraph->setMinimumSize(360, 200);
    FSeries = FGraph->AddSeries(QColor::fromRgba(GraphLineColor(0, 0, 0)), 2);
    l->addWidget(FGraph, 1);

    auto* grid = new QGridLayout;
    buildSide(false, grid, 0);
    buildSide(true, grid, 1);
    l->addLayout(grid);

    // After a paste, the boxes and the graph are filled again from the block.
    l->addLayout(CopyPasteRow(FEdits, FCopy, FPaste, [this] { showWay(); }));

    // The message comes from inside setVias: shown after the edit is over.
    FRefused.setSingleShot(true);
    FRefused.setInterval(0);
    connect(&FRefused, &QTimer::timeout, this, [this] {
        Prompt().ShowMessage(rs("Maximum filters reached!"));
        showWay();
    });
    // With no owner yet, this disables every box.
    applyLock();
}

void TFormXOver::Register(const TEditorServices* services)
{
    XOverFormClass().Create = [services] { return static_cast<QObject*>(new TFormXOver(services)); };
}

void TFormXOver::buildSide(bool low, QGridLayout* grid, int column)
{
    auto* box = new QGroupBox(low ? QStringLiteral("LPF") : QStringLiteral("HPF"), this);
    auto* form = new QGridLayout(box);
    const QString side = low ? QStringLiteral("Low") : QStringLiteral("High");
    auto* fc = new QLineEdit(low ? QStringLiteral("10000") : QStringLiteral("100"), box);
    auto* n = new QLineEdit(QStringLiteral("0"), box);
    auto* type = new QComboBox(box);
    for (const char* f : kFamilies)
        type->addItem(QLatin1String(f));
    fc->setObjectName(side + QStringLiteral("Fc"));
    n->setObjectName(side + QStringLiteral("N"));
    type->setObjectName(side + QStringLiteral("Type"));
    form->addWidget(new QLabel(QStringLiteral("fc"), box), 0, 0);
    form->addWidget(fc, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("N"), box), 1, 0);
    form->addWidget(n, 1, 1);
    form->addWidget(type, 2, 0, 1, 2);
    grid->addWidget(box, 0, column);
    connect(fc, &QLineEdit::returnPressed, this, &TFormXOver::apply);
    connect(n, &QLineEdit::returnPressed, this, &TFormXOver::apply);
    connect(type, &QComboBox::activated, this, &TFormXOver::apply);
    (low ? FLowFc : FHighFc) = fc;
    (low ? FLowN : FHighN) = n;
    (low ? FLowType : FHighType) = type;
}

IXOver* TFormXOver::xover() const
{
    // Null when there is no owner or the owner does not support IXOver.
    return FOwner ? Supports<IXOver>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

void TFormXOver::OwnerChanged(IInstance*)
{
    FEdits.SetBlock(FOwner);
    // Re-run on each owner change, so the listeners follow the current block.
    ListenToOwner({MsgXOverWayChanged, MsgXOverWaysChanged, MsgFullUpdated}, [this](const TMsgParams&) { showWay(); });
    ListenToOwner({MsgXOverMaxFiltersReached}, [this](const TMsgParams&) { FRefused.start(); });
    ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
    showWay();
    applyLock();
}

void TFormXOver::apply()
{
    IXOver* x = xover();
    // Only way 0 is edited, so a block with no ways is left untouched.
    if (!x || x->GetNVias() < 1)
        return;
    // This is a local copy. Nothing reaches the block until setVias below, so an early return
    // drops any changes made to the high-pass cut.
    TVia way = x->getVias(0, 0);
    // Every box of both cuts is read first: one refused text changes nothing.
    for (bool low : {false, true}) {
        TXOverCorte& cut = low ? way.LowPass : way.HighPass;
        QLineEdit* fcBox = FcBox(low);
        QLineEdit* nBox = OrderBox(low);
        const auto fc = ParseTypedNumber(fcBox->text(), QStringLiteral("Hz"));
        const auto n = ParseTypedNumber(nBox->text());
        const QString fcKey = QStringLiteral("Way1.%1.Frec").arg(low ? QStringLiteral("LPF") : QStringLiteral("HPF"));
        const QString nKey = QStringLiteral("Way1.%1.Order").arg(low ? QStringLiteral("LPF") : QStringLiteral("HPF"));
        // Without a key table, any parsed number is accepted.
        auto* table = dynamic_cast<IKeyTable*>(x);
        // Whole hertz, within what the block's checks take (the drag range of the graphs).
        const double hz = fc ? std::nearbyint(*fc) : 0;
        if (!fc || (table && !table->KeyCheck(fcKey, hz).isEmpty())) {
            Prompt().ShowMessage(rs("Invalid value ") + fcBox->text());
            showWay();
            return;
        }
        if (!n || (table && !table->KeyCheck(nKey, *n).isEmpty())) {
            Prompt().ShowMessage(rs("Invalid value ") + nBox->text());
            showWay();
            return;
        }
        const int entry = FamilyBox(low)->currentIndex();
        // A custom family shows no entry (index -1), so its type is kept.
        if (entry >= 0)
            cut.SetTipo((low ? kLowTypes : kHighTypes)[entry]);
        // Capped at 1000 before the conversion so that a huge order cannot overflow int32_t.
        cut.SetN(int32_t(std::min(*n, 1000.0)));
        cut.FFc = float(hz);
    }
    FEdits.Edit(QStringLiteral("Crossover"), [&] { x->setVias(0, 0, way); });
    showWay();
}

void TFormXOver::showWay()
{
    IXOver* x = xover();
    const TVia way = x && x->GetNVias() > 0 ? x->getVias(0, 0) : TVia();
    for (bool low : {false, true}) {
        const TXOverCorte& cut = low ? way.LowPass : way.HighPass;
        // Shows the rounded cutoff, matching the whole hertz that apply stores.
        FcBox(low)->setText(QString::number(std::lround(cut.FFc)));
        OrderBox(low)->setText(QString::number(cut.FN));
        // Signals are blocked so that setting the index from code does not reach any handler as an
        // edit.
        const QSignalBlocker b(FamilyBox(low));
        FamilyBox(low)->setCurrentIndex(entryOf(cut.FTipo, low));
    }
    std::vector<QPointF> points;
    Ref<IFrequencyHandler> grid = x ? x->GetFrequencyHandler() : Ref<IFrequencyHandler>();
    // Each graph point pairs a grid frequency with way 0's response in dB at that point.
    if (grid && x->GetNVias() > 0) {
        const int n = grid->getResponsePointCount();
        points.reserve(size_t(n));
        for (int k = 0; k < n; ++k)
            points.emplace_back(grid->getResponseFrec(k), x->getResponseDB(0, k));
    }
    FGraph->SetSeries(FSeries, std::move(points));
}

void TFormXOver::applyLock()
{
    // A form without an owner counts as locked.
    const bool locked = !FOwner || FOwner->GetIsLocked();
    for (QWidget* w : std::initializer_list<QWidget*>{FHighFc, FHighN, FHighType, FLowFc, FLowN, FLowType, FPaste})
        w->setEnabled(!locked);
}
