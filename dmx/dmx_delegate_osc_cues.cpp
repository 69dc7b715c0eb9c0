// The cue transfers of the OSC storage delegate: the unit's show/scene memory to a stream and
// back, one request at a time, each waiting for its answer.
#include "dmx/dmx_delegate_osc.h"

#include "core/progress_manager.h"
#include "core/resstrings.h"
#include "core/wait_helper.h"
#include "dmx/dmx_timing.h"

#include <QIODevice>

#include <algorithm>

namespace {

// A reply handler registered for the length of a scope.
class TReplyHandler {
public:
    // Registers the handler for the footprint on construction and deletes it on destruction.
    // Replies are therefore heard only while the scope that waits for them is running, and a null
    // receiver makes both steps no-ops.
    TReplyHandler(IOSCMethodReceiverDefault* AReceiver, const TOSCMethodFootprint& AFootprint,
                  std::function<void(const Ref<IOSCMethod>&)> AHandler)
        : FReceiver(AReceiver), FFootprint(AFootprint)
    {
        if (FReceiver)
            FReceiver->AddOSCMethod(FFootprint, [h = std::move(AHandler)](IOSCServer*, const Ref<IOSCMethod>& m) {
                // A null method never reaches the handler, so handlers may dereference their
                // argument.
                if (m)
                    h(m);
            });
    }
    ~TReplyHandler()
    {
        if (FReceiver)
            FReceiver->DeleteOSCMethod(FFootprint);
    }
    TReplyHandler(const TReplyHandler&) = delete;
    TReplyHandler& operator=(const TReplyHandler&) = delete;

private:
    IOSCMethodReceiverDefault* FReceiver;
    // Only a reference is held, so the footprint must outlive the handler; the DMXOSC namespace
    // constants do.
    const TOSCMethodFootprint& FFootprint;
};

} // namespace

TCueResult TDMXStorageDelegateOSC::Fail(const QString& AMessage)
{
    FCueError = AMessage;
    return crFailed;
}

// Example: with FMaxAsksPerStep 3 and CueReaskMs 1000, an unanswered step sends at 0, about 1 s
// and about 2 s, then fails with "after 3 request(s)". With 0, only an answer, a cancel or the
// unit's removal ends the loop.
TCueResult TDMXStorageDelegateOSC::AskUntilAnswered(const QString& AStep, const std::function<bool()>& ASend, const bool& AAnswered,
                                                    const TCancelToken& ACancel)
{
    // A lost request or reply would stall the transfer for good: ask again after a while (the
    // unit answers the same request the same way, and late duplicates are not taken).
    for (int asks = 1;; ++asks) {
        ASend();
        ++FRequestsSent;
        const TWaitResult r = WaitUntil([&AAnswered] { return AAnswered; }, DMXTiming().CueReaskMs, &ACancel);
        if (r == wrDone)
            return crDone;
        // The token is checked again because a cancel can arrive just as the wait times out;
        // without this check one more request would go out.
        if (r == wrCancelled || ACancel.Cancelled())
            return crCancelled;
        if (!*FAlive)
            return Fail(rs("The unit was removed during the transfer."));
        if (FMaxAsksPerStep > 0 && asks >= FMaxAsksPerStep)
            return Fail(rs("No answer from the unit for %1 after %2 request(s).").arg(AStep).arg(asks));
    }
}

TCueResult TDMXStorageDelegateOSC::SaveCuesToStream(QIODevice& AStream)
{
    FCueError.clear();
    FRequestsSent = 0;
    if (FTransferring)
        return Fail(rs("A memory transfer is already running."));
    // Keeps this object referenced for the whole transfer, because the waits below can run while
    // others drop their references.
    Ref<TKanduObject> keep = Query<TKanduObject>();
    FTransferring = true;
    // Clears FTransferring on every return path, including failures and cancellation, so the next
    // transfer is not refused.
    struct TDone {
        bool& f;
        ~TDone() { f = false; }
    } done{FTransferring};

    TCancelToken cancel;
    // The ticket counts scenes only; it advances once per stored scene and not for the shows
    // table.
    TTicketHolder ticket(ProgressManager().getTicket(FNScenes, [cancel]() mutable { cancel.Cancel(); }, rs("Saving Memory")));

    // The shows table.
    {
        QByteArray shows;
        bool answered = false;
        TReplyHandler h(FOSCMethodReceiver, DMXOSC::ShowsInfo, [&](const Ref<IOSCMethod>& m) {
            const QByteArray blob = m->OSCParameters(0)->AsBlob();
            if (answered || blob.size() < FNShows)
                return; // a short table is not the unit's memory
            // The unit may send a longer table, but only the first FNShows bytes go into the file,
            // so its size matches CueFileSize.
            shows = blob.left(FNShows);
            answered = true;
            WakeWaiters();
        });
        const TCueResult r = AskUntilAnswered(QStringLiteral("the shows table"), [this] { return Send(DMXOSC::ShowsInfoGet); }, answered, cancel);
        if (r != crDone)
            return r == crCancelled ? (FCueError = rs("Saving cancelled."), crCancelled) : r;
        if (AStream.write(shows) != shows.size())
            return Fail(rs("Cannot write the cue file: %1").arg(AStream.errorString()));
    }

    // The scenes, one request each.
    int asked = -1;
    bool answered = false;
    TSceneInfo scene;
    TReplyHandler h(FOSCMethodReceiver, DMXOSC::SceneInfo, [&](const Ref<IOSCMethod>& m) {
        // Only the answer for the scene asked for counts: a late answer to an earlier request
        // must not be stored as this one.
        if (answered || m->OSCParameters(0)->AsInt() != asked)
            return;
        const QByteArray data = m->OSCParameters(7)->AsBlob();
        // A blob shorter than the scene's channel data is ignored, leaving answered false, so the
        // step is asked again.
        if (data.size() < int(scene.Data.size()))
            return;
        // Reset first so that no field from the previous scene carries over into this one.
        scene = TSceneInfo();
        scene.Used = uint8_t(m->OSCParameters(1)->AsInt());
        scene.Prev = uint8_t(m->OSCParameters(2)->AsInt());
        scene.Next = uint8_t(m->OSCParameters(3)->AsInt());
        scene.Show = uint8_t(m->OSCParameters(4)->AsInt());
        scene.Duration = m->OSCParameters(5)->AsUInt();
        scene.Fade_duration = m->OSCParameters(6)->AsUInt();
        std::copy_n(reinterpret_cast<const uint8_t*>(data.constData()), scene.Data.size(), scene.Data.begin());
        answered = true;
        WakeWaiters();
    });
    // The file is the shows table followed by FNScenes fixed-size records in scene order, which is
    // the layout LoadCuesFromStream decodes.
    for (int i = 0; i < FNScenes; ++i) {
        asked = i;
        answered = false;
        const TCueResult r = AskUntilAnswered(QStringLiteral("scene %1 of %2").arg(i + 1).arg(FNScenes),
                                              [this, i] { return Send(DMXOSC::SceneInfoGet, {int32_t(i)}); }, answered, cancel);
        if (r != crDone)
            return r == crCancelled ? (FCueError = rs("Saving cancelled."), crCancelled) : r;
        // Each record is TSceneInfo::Size bytes, and a short write fails the whole save.
        uint8_t record[TSceneInfo::Size];
        scene.Encode(record);
        if (AStream.write(reinterpret_cast<const char*>(record), TSceneInfo::Size) != TSceneInfo::Size)
            return Fail(rs("Cannot write the cue file: %1").arg(AStream.errorString()));
        ticket.Inc();
    }
    return crDone;
}

TCueResult TDMXStorageDelegateOSC::LoadCuesFromStream(QIODevice& AStream)
{
    FCueError.clear();
    FRequestsSent = 0;
    if (FTransferring)
        return Fail(rs("A memory transfer is already running."));
    // The whole file is checked before the unit hears anything: a short or foreign file must
    // not be written into its memory.
    const qsizetype expected = CueFileSize(FNShows, FNScenes);
    // One byte more than expected is read so that a file that is too long is also caught. For
    // example, with expected 1000, a 1200-byte file yields 1001 bytes, and if Decode refuses them
    // the message says "more than 1000".
    const QByteArray bytes = AStream.read(expected + 1);
    TCueImage image;
    if (!TCueImage::Decode(bytes, FNShows, FNScenes, image))
        return Fail(rs("This is not a cue file of this unit: %1 byte(s), %2 expected.")
                        .arg(bytes.size() > expected ? QStringLiteral("more than %1").arg(expected) : QString::number(bytes.size()))
                        .arg(expected));

    Ref<TKanduObject> keep = Query<TKanduObject>();
    FTransferring = true;
    struct TDone {
        bool& f;
        ~TDone() { f = false; }
    } done{FTransferring};
    TCancelToken cancel;
    TTicketHolder ticket(ProgressManager().getTicket(FNScenes, [cancel]() mutable { cancel.Cancel(); }, rs("Restoring Memory")));

    // Playback is stopped before the unit's memory is overwritten.
    PlayMakeAction(paStop);
    {
        bool answered = false;
        // Any ShowsInfo reply counts as the acknowledgement here; its content is not checked.
        TReplyHandler h(FOSCMethodReceiver, DMXOSC::ShowsInfo, [&](const Ref<IOSCMethod>&) {
            answered = true;
            WakeWaiters();
        });
        const TCueResult r = AskUntilAnswered(QStringLiteral("the shows table"),
                                              [this, &image] { return Send(DMXOSC::ShowsInfoSet, {image.Shows}); }, answered, cancel);
        if (r != crDone)
            return r == crCancelled ? (FCueError = rs("Restoring cancelled; the unit holds the part sent so far."), crCancelled) : r;
    }
    int asked = -1;
    bool answered = false;
    TReplyHandler h(FOSCMethodReceiver, DMXOSC::SceneInfo, [&](const Ref<IOSCMethod>& m) {
        // A scene is acknowledged only by a reply naming the scene just sent, so a late reply to
        // an earlier scene does not advance the restore.
        if (!answered && m->OSCParameters(0)->AsInt() == asked) {
            answered = true;
            WakeWaiters();
        }
    });
    for (int i = 0; i < FNScenes; ++i) {
        asked = i;
        answered = false;
        const TSceneInfo& s = image.Scenes[size_t(i)];
        const QByteArray data(reinterpret_cast<const char*>(s.Data.data()), qsizetype(s.Data.size()));
        // Captures s and data by reference; both live until the AskUntilAnswered call that uses
        // this lambda returns.
        auto send = [&, i] {
            return Send(DMXOSC::SceneInfoSet, {int32_t(i), int32_t(s.Used), int32_t(s.Prev), int32_t(s.Next), int32_t(s.Show),
                                               int32_t(s.Duration), int32_t(s.Fade_duration), data});
        };
        const TCueResult r = AskUntilAnswered(QStringLiteral("scene %1 of %2").arg(i + 1).arg(FNScenes), send, answered, cancel);
        if (r != crDone)
            return r == crCancelled ? (FCueError = rs("Restoring cancelled; the unit holds the part sent so far."), crCancelled) : r;
        ticket.Inc();
    }
    return crDone;
}
