#pragma once
// The summed responses of a device's channels of one direction: one curve and one check box per
// channel, the selected curve drawn wider, names following renames. Redraws are coalesced:
// Invalidate() as often as the model changes, one Refresh() follows.

#include "app/filtergraph.h"
#include "instances/nh_intf.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
struct IHasChannels;
struct IFrequencyHandler;

// How far apart two colours' luminances are (1 to 21); text reads from kLegendContrast on.
double ContrastRatio(const QColor& a, const QColor& b);
inline constexpr double kLegendContrast = 4.5;

class TChannelGraph : public QWidget {
    Q_OBJECT
public:
    explicit TChannelGraph(QWidget* parent = nullptr);
    // The channels shown (not held: the owner outlives the graph's use of it). The fallback grid
    // serves channels without a shaping block.
    void SetChannels(IHasChannels* holder, TChannelType direction, Ref<IFrequencyHandler> fallbackGrid = {});
    void SetSelected(int channel);
    int Selected() const { return FSelected; }
    void Invalidate();
    void Refresh();

    TFilterGraph* Graph() const { return FGraph; }
    int ChannelCount() const { return int(FChecks.size()); }
    QCheckBox* Check(int channel) const;
    int Refreshes() const { return FRefreshes; }

private:
    int channelCount() const;
    Ref<IChannel> channel(int index) const;

    TFilterGraph* FGraph;
    QHBoxLayout* FChecksRow;
    std::vector<QCheckBox*> FChecks;
    IHasChannels* FHolder = nullptr;
    TChannelType FDirection = ctOutput;
    Ref<IFrequencyHandler> FFallback;
    QTimer FTimer;
    int FSelected = -1;
    int FRefreshes = 0;
};
