#include "app/channelgraph.h"

#include "app/model/globals_intf.h"
#include "dsp/channel_response.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

TChannelGraph::TChannelGraph(QWidget* parent) : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    FGraph = new TFilterGraph(this);
    l->addWidget(FGraph, 1);
    FChecksRow = new QHBoxLayout;
    l->addLayout(FChecksRow);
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
    FSelected = channel;
    for (int i = 0; i < FGraph->SeriesCount(); ++i)
        FGraph->SetSeriesWidth(i, i == channel ? 3 : 1);
}

void TChannelGraph::Invalidate() { FTimer.start(); }

void TChannelGraph::Refresh()
{
    FTimer.stop();
    ++FRefreshes;
    const int n = channelCount();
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
            p.setColor(QPalette::WindowText, colour.darker(130));
            check->setPalette(p);
            connect(check, &QCheckBox::toggled, this, [this, s](bool on) { FGraph->SetSeriesVisible(s, on); });
            FChecksRow->addWidget(check);
            FChecks.push_back(check);
        }
    }
    for (int i = 0; i < n; ++i) {
        Ref<IChannel> ch = channel(i);
        if (!ch) {
            FGraph->SetSeries(i, {});
            continue;
        }
        FChecks[size_t(i)]->setText(ch->GetChName());
        const TChannelResponse r = ChannelResponse(*ch, FFallback);
        std::vector<QPointF> pts;
        pts.reserve(r.DB.size());
        for (size_t k = 0; k < r.DB.size() && k < r.Freq.size(); ++k)
            pts.push_back({r.Freq[k], r.DB[k]});
        FGraph->SetSeries(i, std::move(pts));
    }
}
