// Widget pieces on their own: services, canvas, progress window.
#include "app/app_services.h"
#include "app/customblock.h"
#include "app/formprogressmanager.h"
#include "app_test_support.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Services

// Answers the next message box by a key or a button, once it is up.
void answerBoxSoon(std::function<void(QMessageBox*)> act)
{
    // The timer is created before the blocking question call and polls every 10 ms; a modal box
    // runs its own event loop, so the polling goes on while the question waits for an answer. It
    // has no parent and deletes itself once it has found a box.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Each tick scans every top-level widget and acts only on a message box that is already
        // visible, so a box that exists but is not shown yet is left for a later tick.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                // The timer stops before the action runs, because the action closes the box and a
                // later tick must not act on the next question's box.
                timer->stop();
                // deleteLater is used because the timer is still inside its own timeout handler
                // here.
                timer->deleteLater();
                act(box);
                return;
            }
    });
    timer->start();
}

// Matches by visible text once the '&' mnemonic markers are removed, so "&Yes" matches "Yes";
// hidden buttons are skipped and nullptr comes back when none matches.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove(QLatin1Char('&')) == text && b->isVisible())
            return b;
    return nullptr;
}

// Each way of leaving the box maps to one answer: a named button gives its own answer, while
// Escape or closing the window gives Closed, which is kept apart from No whether or not a Cancel
// button is offered.
TEST(AppServices, MessageBoxAnswersTellCloseApartFromNo)
{
    struct Case {
        bool withCancel;
        std::function<void(QMessageBox*)> act;
        TPromptAnswer expected;
    };
    // Builds the action that clicks a button by its text; the assertion inside a void lambda only
    // leaves the lambda, and the text is printed with the failure.
    auto press = [](const char* text) {
        return [text](QMessageBox* box) {
            QAbstractButton* b = buttonWithText(box, QString::fromLatin1(text));
            ASSERT_TRUE(b) << text;
            b->click();
        };
    };
    auto escape = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
    auto closeWindow = [](QMessageBox* box) { box->close(); };
    // With a Cancel button, Escape still gives Closed rather than Cancel; that pair is what tells
    // closing apart from an answer.
    const Case cases[] = {
        {false, press("Yes"), TPromptAnswer::Yes},        {false, press("No"), TPromptAnswer::No},
        {false, escape, TPromptAnswer::Closed},           {false, closeWindow, TPromptAnswer::Closed},
        {true, press("Cancel"), TPromptAnswer::Cancel},   {true, escape, TPromptAnswer::Closed},
        {true, press("No"), TPromptAnswer::No},
    };
    TMessageBoxPrompt prompt;
    int i = 0;
    for (const Case& c : cases) {
        // The answer is scheduled before the call, because AskYesNo and AskYesNoCancel do not
        // return until the box is dismissed.
        answerBoxSoon(c.act);
        TPromptAnswer a = c.withCancel ? prompt.AskYesNoCancel(QStringLiteral("Q?")) : prompt.AskYesNo(QStringLiteral("Q?"));
        // The enum is compared as int so that gtest can print both values, and the case index
        // names the failing row.
        EXPECT_EQ(int(a), int(c.expected)) << "case " << i;
        ++i;
    }
}

// Registered handlers run only while the event loop waits, the one set by SetFirst before them,
// and no more often than the dispatcher's interval allows.
TEST(AppServices, IdleHandlersRunWhenTheLoopWaitsFirstComponentFirstAndThrottled)
{
    TIdleDispatcher idle(nullptr, 30);
    QStringList order;
    // The handlers take a bool by reference, which these handlers leave untouched; each appends
    // its name so that the order of calls can be checked.
    idle.SetFirst([&](bool&) { order << QStringLiteral("first"); });
    int a = 0;
    // Handlers are keyed by an address, and Unregister takes the same key.
    idle.Register(&a, [&](bool&) { order << QStringLiteral("a"); });
    int b = 0;
    // A handler that leaves during the pass does not break it.
    idle.Register(&b, [&](bool&) {
        order << QStringLiteral("b");
        idle.Unregister(&b);
    });
    // A local loop that quits after 200 ms gives the dispatcher idle time in which to run its
    // passes.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order.mid(0, 3), (QStringList{QStringLiteral("first"), QStringLiteral("a"), QStringLiteral("b")}));
    // b unregistered itself in its first pass, so it must appear exactly once in the order list.
    EXPECT_EQ(order.count(QStringLiteral("b")), 1);
    // Throttled: an idle 200 ms with a 30 ms interval gives a handful of passes, not thousands.
    EXPECT_LE(idle.Passes(), 200 / 30 + 2);
    // Only a is still registered once b has left; the handler set by SetFirst is not part of this
    // count.
    EXPECT_EQ(idle.HandlerCount(), 1);
}

// Templates are looked up by object name among the registered builders; each BeginClonation takes
// a numbered slot, Clone builds from a slot, and EndClonation empties it.
TEST(AppServices, ClonerBuildsFromRegisteredBuildersAndDropsTrailingSlots)
{
    QWidget owner;
    auto* strip = new QWidget(&owner);
    strip->setObjectName(QStringLiteral("ChannelStrip"));
    int built = 0;
    // The builder gets the owner given at BeginClonation and names each copy with a running count.
    TCloner::RegisterBuilder(QStringLiteral("ChannelStrip"), [&](QWidget* o) {
        ++built;
        auto* w = new QWidget(o);
        w->setObjectName(QStringLiteral("ChannelStrip%1").arg(built));
        return w;
    });
    TCloner cloner;
    // Two clonations of the same template get consecutive slots, 0 and 1.
    int t0 = cloner.BeginClonation(strip, &owner);
    int t1 = cloner.BeginClonation(strip, &owner);
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1);
    auto* c = qobject_cast<QWidget*>(cloner.Clone(t1));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parentWidget(), &owner);
    // A ticket that was never handed out gives no clone.
    EXPECT_EQ(cloner.Clone(7), nullptr);
    // Ending slot 0 empties it, but the count stays at 2 because only empty slots at the end are
    // dropped.
    cloner.EndClonation(t0);
    EXPECT_EQ(cloner.TemplateCount(), 2); // slot 0 is empty but not trailing
    EXPECT_EQ(cloner.Clone(t0), nullptr);
    // Now both slots are empty and both are trailing, so the count falls to 0.
    cloner.EndClonation(t1);
    EXPECT_EQ(cloner.TemplateCount(), 0);
    QWidget unknown;
    // A widget for which no builder is registered gets -1 in place of a slot.
    EXPECT_EQ(cloner.BeginClonation(&unknown, &owner), -1);
}

TEST(AppServices, GraphPainterColoursAndChartLook)
{
    TGraphPainter painter;
    // With a base colour of 0xFF123456, the expected values keep its low three bytes and change
    // only the top byte; with negative arguments the base comes back unchanged.
    EXPECT_EQ(painter.LineColor(2, 4, 0), 0x9B40E0D0u);
    EXPECT_EQ(painter.LineColor(9, 20, 0xFF123456), 0x1E123456u);
    EXPECT_EQ(painter.LineColor(-1, -3, 0xFF123456), 0xFF123456u);
    QWidget chart;
    // PaintChart records its look as dynamic properties on the widget, which are read back here by
    // name.
    painter.PaintChart(&chart);
    EXPECT_EQ(chart.property("chartBackground").value<QColor>().rgba(), 0xFF3B3B3Bu);
    EXPECT_EQ(chart.property("chartRoundness").toInt(), 10);
    EXPECT_FALSE(chart.property("legendVisible").toBool());
    EXPECT_FALSE(chart.property("userZoom").toBool());
}

TEST(AppServices, ClipboardFormatsAreCachedFromChangeNotices)
{
    QClipboard* cb = QGuiApplication::clipboard();
    // The service caches the clipboard's formats and refreshes them only when the clipboard
    // reports a change; RefreshCount tells how often that refresh has happened.
    TClipboardService service(cb);
    service.SetData({{QStringLiteral("OSC_METHOD"), QByteArray("<m/>")}}, QStringLiteral("/a 1"));
    EXPECT_TRUE(service.HasFormat(QStringLiteral("OSC_METHOD")));
    EXPECT_EQ(service.Data(QStringLiteral("OSC_METHOD")), QByteArray("<m/>"));
    // This snapshot is taken after the service's own write, so the queries that follow must not
    // change it.
    int refreshes = service.RefreshCount();
    // Asking many times reads the cache only.
    for (int i = 0; i < 1000; ++i)
        service.HasFormat(QStringLiteral("OSC_METHOD"));
    EXPECT_EQ(service.RefreshCount(), refreshes);
    // Another writer: the notice updates the cache.
    cb->setText(QStringLiteral("plain"));
    // Lets the clipboard's change notice reach the service before the cache is queried.
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.HasFormat(QStringLiteral("OSC_METHOD")));
    EXPECT_TRUE(service.HasFormat(QStringLiteral("text/plain")));
}

// ---------------------------------------------------------------------------------------------
// Canvas

struct CanvasFixture : ::testing::Test {
    TCustomGraphDrawer canvas;
    void SetUp() override
    {
        // The view is sized, shown and given one event pass so that mapFromScene yields real
        // viewport pixels.
        canvas.resize(600, 400);
        canvas.show();
        QCoreApplication::processEvents();
    }
    // Maps a scene point to viewport coordinates; mouse events go to the viewport, which is where
    // a QGraphicsView takes its mouse input.
    QPoint at(const QPointF& canvasPoint) const { return canvas.mapFromScene(canvasPoint); }
    void press(const QPointF& p, Qt::KeyboardModifiers mods = {}) { QTest::mousePress(canvas.viewport(), Qt::LeftButton, mods, at(p)); }
    void release(const QPointF& p, Qt::KeyboardModifiers mods = {}) { QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, mods, at(p)); }
    void click(const QPointF& p, Qt::KeyboardModifiers mods = {})
    {
        press(p, mods);
        release(p, mods);
    }
    void drag(const QPointF& from, const QPointF& to)
    {
        press(from);
        // QTest has no move with a held button, so a move event is built by hand: it carries no
        // button of its own and has the left button in the held set.
        QMouseEvent move(QEvent::MouseMove, at(to), canvas.viewport()->mapToGlobal(at(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &move);
        release(to);
    }
};

// The expected heights follow 40 + 12 × max(in, out): 5 nodes give 100, 3 give 76, 1 gives 52 and
// none give 40, while the width stays at 40.
TEST_F(CanvasFixture, BlockSizeFollowsItsNodeCounts)
{
    struct Case {
        int in, out;
        qreal height;
    };
    // One block is reused, so the node counts both grow and shrink between cases.
    TCustomBlock* b = canvas.CreateNewBlock(QPointF(10, 10));
    for (Case c : {Case{3, 5, 100}, Case{3, 2, 76}, Case{0, 0, 40}, Case{1, 0, 52}}) {
        b->SetInputNumber(c.in);
        b->SetOutputNumber(c.out);
        EXPECT_EQ(b->Size(), QSizeF(40, c.height)) << c.in << "/" << c.out;
        EXPECT_EQ(b->InputNumber(), c.in);
        EXPECT_EQ(b->OutputNumber(), c.out);
    }
    // The last case left one input, so three are set again before the spacing is checked.
    b->SetInputNumber(3);
    // Nodes keep their positions as tags and sit 12 units apart, 10 units square.
    EXPECT_EQ(b->Input(2)->Index(), 2);
    EXPECT_EQ(b->Input(2)->pos().y() - b->Input(1)->pos().y(), 12);
    EXPECT_EQ(b->Input(0)->boundingRect().size(), QSizeF(10, 10));
}

TEST_F(CanvasFixture, SelectionByClickShiftAndRubberBand)
{
    TCustomBlock* a = canvas.CreateNewBlock(QPointF(50, 50));
    TCustomBlock* b = canvas.CreateNewBlock(QPointF(200, 50));
    int notices = 0;
    QObject::connect(&canvas, &TCustomGraphDrawer::objectSelection, [&] { ++notices; });

    // Block a sits at (50,50), so the point (60,60) falls inside it.
    click(QPointF(60, 60));
    EXPECT_TRUE(a->Selected());
    click(QPointF(210, 60));
    EXPECT_FALSE(a->Selected()) << "a plain click selects only that block";
    EXPECT_TRUE(b->Selected());
    click(QPointF(60, 60), Qt::ShiftModifier);
    EXPECT_TRUE(a->Selected());
    EXPECT_TRUE(b->Selected());
    click(QPointF(210, 60), Qt::ShiftModifier);
    EXPECT_FALSE(b->Selected()) << "shift-click on a selected block removes it";

    // A band that only touches a corner of b selects it, with one notice for the band.
    click(QPointF(400, 300));
    EXPECT_EQ(canvas.GetObjectsSelectedCount(), 0);
    // The count is reset so that only the notices sent for the band are counted.
    notices = 0;
    // Block b spans x 200..240 and y 50..50+height, so the band from (300,200) to (240, height+50)
    // meets it only at its bottom-right corner; a spans x 50..90 and lies outside the band.
    drag(QPointF(300, 200), QPointF(240, b->Size().height() + 50));
    EXPECT_TRUE(b->Selected());
    EXPECT_FALSE(a->Selected());
    EXPECT_EQ(notices, 1);
}

TEST_F(CanvasFixture, DraggingMovesSelectedBlocksAndHookedLinesFollow)
{
    TCustomBlock* a = canvas.CreateNewBlock(QPointF(50, 50));
    TCustomBlock* b = canvas.CreateNewBlock(QPointF(200, 50));
    // One output on a and one input on b make node 0 exist on each.
    a->SetOutputNumber(1);
    b->SetInputNumber(1);
    // Click node to node draws a line.
    click(a->Output(0)->CenterInScene());
    ASSERT_TRUE(canvas.DrawingLine());
    TCustomLine* line = canvas.DrawingLine();
    // A click on an input node ends the line: DrawingLine becomes null and both ends are hooked.
    click(b->Input(0)->CenterInScene());
    EXPECT_FALSE(canvas.DrawingLine());
    EXPECT_EQ(line->GetHookNodesCount(), 2);
    int moved = 0;
    QObject::connect(&canvas, &TCustomGraphDrawer::objectMoved, [&](TCustomObject*) { ++moved; });
    // The press lands on b, and the drag of (+50,+50) moves it from (200,50) to (250,100).
    drag(QPointF(210, 55), QPointF(260, 105));
    EXPECT_EQ(b->pos(), QPointF(250, 100));
    EXPECT_GE(moved, 1);
    // Point 1 is hooked to b's input and follows it, while point 0 stays on a's output.
    EXPECT_EQ(line->getPoint(1), b->Input(0)->CenterInScene());
    EXPECT_EQ(line->getPoint(0), a->Output(0)->CenterInScene());
}

TEST_F(CanvasFixture, DeleteSkipsWhatCannotGoAndSurvivesAnOwnerThatFreesOthers)
{
    TCustomBlock* keep = canvas.CreateNewBlock(QPointF(10, 10));
    TCustomBlock* gone = canvas.CreateNewBlock(QPointF(100, 10));
    TCustomBlock* third = canvas.CreateNewBlock(QPointF(200, 10));
    // keep refuses deletion, so it should be the only object that survives.
    keep->SetCanDelete(false);
    third->SetOutputNumber(1);
    gone->SetInputNumber(1);
    // The line is built by hand and hooked between third and gone, so removing either block
    // touches it.
    auto* line = new TCustomLine(&canvas);
    line->AddPoint(QPointF());
    line->AddPoint(QPointF());
    line->HookPoint(0, third->Output(0));
    line->HookPoint(1, gone->Input(0));
    canvas.SelectAll();
    // The owner frees blocks itself (the model removes them through notices), the one asked
    // about and another selected one, and answers with no object.
    QPointer<TCustomBlock> thirdGuard = third;
    // Lines are left to the canvas with o still set; for blocks the handler frees them and sets o
    // to nullptr to report that nothing is left for the canvas to free.
    canvas.OnObjectDelete = [&](TCustomGraphDrawer*, TCustomObject*& o, bool&) {
        if (qobject_cast<TCustomLine*>(o))
            return;
        if (o == gone && thirdGuard)
            delete thirdGuard.data();
        delete o;
        o = nullptr;
    };
    // DeleteSelected must go on past a selected object that the handler freed while a different
    // object was being asked about.
    canvas.DeleteSelected();
    EXPECT_EQ(canvas.GetObjectsCount(), 1);
    EXPECT_EQ(canvas.getObjects(0), keep);
    // keep stays both present and selected after the others are gone.
    EXPECT_EQ(canvas.GetObjectsSelectedCount(), 1);
}

TEST_F(CanvasFixture, LinesLetGoOfAFreedBlock)
{
    TCustomBlock* a = canvas.CreateNewBlock(QPointF(10, 10));
    TCustomBlock* b = canvas.CreateNewBlock(QPointF(100, 10));
    a->SetOutputNumber(1);
    b->SetInputNumber(1);
    auto* line = new TCustomLine(&canvas);
    line->AddPoint(QPointF());
    line->AddPoint(QPointF());
    line->HookPoint(0, a->Output(0));
    line->HookPoint(1, b->Input(0));
    // Freeing b directly, not through the canvas, unhooks the line's end on b's input, so the hook
    // count falls from 2 to 1.
    delete b;
    EXPECT_EQ(line->GetHookNodesCount(), 1);
    // Moving a updates the line's point 0 without reaching into the freed block.
    a->moveBy(5, 5); // follows the remaining node without touching the freed one
    EXPECT_EQ(line->getPoint(0), a->Output(0)->CenterInScene());
}

TEST_F(CanvasFixture, ZoomIsClamped)
{
    // 1.5 to the 20th power is far past any sensible limit; exact equality with MaxZoom shows that
    // the clamp stores the bound value itself.
    for (int i = 0; i < 20; ++i)
        canvas.ZoomAt(1.5, QPointF(100, 100));
    EXPECT_DOUBLE_EQ(canvas.Zoom(), TCustomGraphDrawer::MaxZoom);
    // Forty steps down go past the lower limit from the maximum as well.
    for (int i = 0; i < 40; ++i)
        canvas.ZoomAt(1 / 1.5, QPointF(100, 100));
    EXPECT_DOUBLE_EQ(canvas.Zoom(), TCustomGraphDrawer::MinZoom);
}

TEST_F(CanvasFixture, DropsMakeBlocksOnlyForItemsWithData)
{
    TGDTreeView tree;
    // AddItem takes a parent, a text and a data value; the root carries 0 and the type item
    // carries 42.
    QTreeWidgetItem* root = tree.AddItem(nullptr, QStringLiteral("Devices"), 0);
    QTreeWidgetItem* type = tree.AddItem(root, QStringLiteral("Type"), 42);
    intptr_t seen = 0;
    tree.OnCreatedNewObject = [&](TGDTreeView*, TCustomObject*, intptr_t data) { seen = data; };
    tree.setCurrentItem(root);
    // Dropping the root, whose data is 0, creates nothing.
    EXPECT_EQ(canvas.dropItem(&tree, QPoint(20, 20)), nullptr);
    EXPECT_EQ(canvas.GetObjectsCount(), 0);
    tree.setCurrentItem(type);
    // Dropping the type item makes a block and hands its data, 42, to OnCreatedNewObject.
    TCustomBlock* b = canvas.dropItem(&tree, QPoint(20, 20));
    ASSERT_TRUE(b);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(canvas.GetObjectsCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Progress window

TEST(AppProgress, WindowFollowsTicketsAndClosingAsksTheOperations)
{
    TFormProgressManager form;
    // Attach ties the form to the shared ProgressManager, whose tickets drive the window.
    form.Attach();
    // With no delay the window shows at the next turn of the event loop, not during getTicket.
    form.ShowDelayMs = 0;
    TProgressManager& pm = ProgressManager();
    // A ticket of zero steps is refused with NoTicket and shows nothing.
    EXPECT_EQ(pm.getTicket(0, QStringLiteral("none")), NoTicket);
    EXPECT_FALSE(form.isVisible());

    bool interrupted = false;
    // The outer ticket has 4 steps and an interrupt callback, so it can be cancelled.
    TTicketId outer = pm.getTicket(4, [&] { interrupted = true; }, QStringLiteral("Loading"));
    EXPECT_FALSE(form.isVisible()) << "shown once the loop turns";
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 5000));
    EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
    pm.incTicket(outer, 1);
    // A nested ticket of 10 steps with no callback cannot be cancelled.
    TTicketId inner = pm.getTicket(10, QStringLiteral(""));
    pm.setTicket(inner, 5);
    // 1 of 4 outer steps plus half of the next one (inner 5 of 10) is 1.5 / 4 = 37.5 %, shown as
    // 38.
    EXPECT_EQ(form.PercentText(), QStringLiteral("38 %"));
    // The title comes from the outer ticket, since the inner one has no text.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Loading"));

    // The inner ticket cannot be cancelled: closing keeps everything.
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(pm.TicketCount(), 2);

    // Once only the cancellable ticket is left, close() calls its callback, ends the work and
    // resets the percentage.
    pm.releaseTicket(inner);
    form.close();
    EXPECT_TRUE(interrupted);
    EXPECT_FALSE(pm.InProgress());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.PercentText(), QStringLiteral("0 %"));

    // Work that ends before the delay never shows the window.
    form.ShowDelayMs = 10000;
    TTicketId quick = pm.getTicket(2, QStringLiteral("Quick"));
    QCoreApplication::processEvents();
    pm.releaseTicket(quick);
    // Even after the delay is set back to 0 and 20 ms pass, the window stays hidden, so releasing
    // the ticket dropped the pending show rather than only putting it off.
    form.ShowDelayMs = 0;
    QTest::qWait(20);
    EXPECT_FALSE(form.isVisible());
}

} // namespace
