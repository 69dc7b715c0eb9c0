/*
 * Builds the channel-response chart: one curve and one coloured check box per channel of the
 * chosen direction, plus the contrast helpers that keep the legend text readable. SetChannels
 * stores the holder and refreshes at once. Invalidate only starts a zero-interval single-shot
 * timer, so any number of calls made before control returns to the event loop end in one Refresh.
 * Refresh rebuilds curves and check boxes only when the channel count has changed, then recomputes
 * every curve and label from the model.
 */
#include "app/channelgraph.h"

#include "app/model/globals_intf.h"
#include "dsp/channel_response.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Relative luminance of an sRGB colour (0 black to 1 white).
double luminance(const QColor& c)
{
    // Undoes the sRGB gamma per component: small values scale linearly, the rest follow the 2.4
    // power curve.
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    // The 0.05 added to each side keeps the ratio finite. Black against white gives 1.05 / 0.05 =
    // 21, and identical colours give 1.
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}

// A legend's text in its curve's colour, darkened (on a dark background lightened) until it
// reads like ordinary text: the palette has pale colours (ivory, khaki) meant for dark charts.
static QColor legendText(QColor curve, const QColor& background, const QColor& fallback)
{
    // Alpha is dropped so the contrast is judged on the opaque colour actually drawn.
    curve.setAlpha(255);
    const bool darkBackground = luminance(background) < 0.18;
    // At most 40 steps of 15 % each, stopping as soon as the ratio reaches kLegendContrast.
    for (int step = 0; step < 40 && ContrastRatio(curve, background) < kLegendContrast; ++step)
        curve = darkBackground ? curve.lighter(115) : curve.darker(115);
    // A colour that still fails after the last step gives way to the check box's ordinary text
    // colour.
    return ContrastRatio(curve, background) < kLegendContrast ? fallback : curve;
}

TChannelGraph::TChannelGraph(QWidget* parent) : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    FGraph = new TFilterGraph(this);
    l->addWidget(FGraph, 1);
    FChecksRow = new QHBoxLayout;
    l->addLayout(FChecksRow);
    // A single-shot timer with zero interval fires once, on the next pass of the event loop,
    // however often it was started.
    FTimer.setSingleShot(true);
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, &TChannelGraph::Refresh);
}

void TChannelGraph::SetChannels(IHasChannels* holder, TChannelType direction, Ref<IFrequencyHandler> fallbackGrid)
{
    FHolder = holder;
    FDirection = direction;
    FFallback = std::move(fallbackGrid);
    Refresh();
}

int TChannelGraph::channelCount() const
{
    if (!FHolder)
        return 0;
    // Any direction other than input or output shows no channels.
    return FDirection == ctInput ? FHolder->GetNInputs() : FDirection == ctOutput ? FHolder->GetNOutputs() : 0;
}

Ref<IChannel> TChannelGraph::channel(int index) const
{
    if (!FHolder)
        return {};
    return FDirection == ctInput ? FHolder->getInputs(index) : FHolder->getOutputs(index);
}

QCheckBox* TChannelGraph::Check(int channel) const
{
    return channel >= 0 && channel < int(FChecks.size()) ? FChecks[size_t(channel)] : nullptr;
}

void TChannelGraph::SetSelected(int channel)
{
    // FSelected is kept so that a later rebuild in Refresh gives the new curves the same widths.
    FSelected = channel;
    for (int i = 0; i < FGraph->SeriesCount(); ++i)
        FGraph->SetSeriesWidth(i, i == channel ? 3 : 1);
}

void TChannelGraph::Invalidate() { FTimer.start(); }

void TChannelGraph::Refresh()
{
    // A direct call cancels a coalesced refresh that is still pending.
    FTimer.stop();
    ++FRefreshes;
    const int n = channelCount();
    // Rebuilt only when the count changes, so with an unchanged count the check states and hidden
    // curves survive.
    if (int(FChecks.size()) != n) {
        for (QCheckBox* c : FChecks)
            delete c;
        FChecks.clear();
        FGraph->ClearSeries();
        for (int i = 0; i < n; ++i) {
            const QColor colour = QColor::fromRgba(GraphLineColor(i, 0, 0xFFC0C0C0));
            const int s = FGraph->AddSeries(colour, i == FSelected ? 3 : 1);
            auto* check = new QCheckBox(this);
            check->setChecked(true);
            QPalette p = check->palette();
            p.setColor(QPalette::WindowText, legendText(colour, palette().color(backgroundRole()), p.color(QPalette::WindowText)));
            check->setPalette(p);
            // The captured series index equals i, because the series were cleared just before.
            connect(check, &QCheckBox::toggled, this, [this, s](bool on) { FGraph->SetSeriesVisible(s, on); });
            FChecksRow->addWidget(check);
            FChecks.push_back(check);
        }
    }
    for (int i = 0; i < n; ++i) {
        Ref<IChannel> ch = channel(i);
        // A missing channel gets an empty curve, and its check box keeps its previous text.
        if (!ch) {
            FGraph->SetSeries(i, {});
            continue;
        }
        FChecks[size_t(i)]->setText(ch->GetChName());
        const TChannelResponse r = ChannelResponse(*ch, FFallback);
        std::vector<QPointF> pts;
        pts.reserve(r.DB.size());
        // Points stop at the shorter of the frequency and level lists.
        for (size_t k = 0; k < r.DB.size() && k < r.Freq.size(); ++k)
            pts.push_back({r.Freq[k], r.DB[k]});
        FGraph->SetSeries(i, std::move(pts));
    }
}
