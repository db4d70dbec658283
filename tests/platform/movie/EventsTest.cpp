// Tests of events: parameters, handler order, removal while running, posting, priority and full
// screen.
#include "PlatformClock.h"
#include "PlatformEvents.h"
#include "PlatformTimers.h"
#include "PlatformWindows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every test sees a 320 by 240 main screen, and TearDown requires the test to leave an empty main
// queue, no installed handlers, no live windows and no live events; so each test must release
// every event, remove every handler and dispose of every window it makes, on whatever path it
// takes.
class EventsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setMainScreenSize(320, 240); }
    void TearDown() override {
        // Posted events are held by the queue, so a leftover here would also show in
        // liveEventCount below.
        EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
        EXPECT_EQ(platform::installedEventHandlerCount(), 0);
        EXPECT_EQ(platform::liveWindowCount(), 0);
        EXPECT_EQ(platform::liveEventCount(), 0);
        // Clearing the focus must succeed even when the focus window was already disposed of by
        // the test.
        EXPECT_EQ(SetUserFocusWindow(nullptr), noErr);
        platform::setMainScreenSize(1024, 768);
    }
    // Declared before scope because scope is built from it; members are destroyed in reverse
    // order, so clock outlives scope.
    platform::ManualClock clock{1'000'000'000};
    platform::ScopedSystemClock scope{clock};
};

constexpr EventTypeSpec kKeyDown{kEventClassKeyboard, kEventRawKeyDown};
constexpr EventTypeSpec kMouseDown{kEventClassMouse, kEventMouseDown};

// A handler that logs its name and does what the test asks.
struct Probe {
    // log is borrowed, not owned; answer defaults to "not handled", so dispatch moves past the
    // probe unless a test sets something else.
    Probe(std::string n, std::vector<std::string>* l, OSStatus a = eventNotHandledErr)
        : name(std::move(n)), log(l), answer(a) {}
    std::string name;
    std::vector<std::string>* log = nullptr;
    OSStatus answer = eventNotHandledErr;
    // When set, body decides the result instead of answer, which lets a test call the next handler
    // or remove handlers mid-dispatch.
    std::function<OSStatus(EventHandlerCallRef, EventRef)> body;
    // Filled in through install; tests hand it to RemoveEventHandler and to the type add and
    // remove calls.
    EventHandlerRef ref = nullptr;
};

// The name is logged before body runs, so the log keeps call order even when body changes the
// handler chain.
OSStatus probeHandler(EventHandlerCallRef call, EventRef event, void* userData) {
    auto* p = static_cast<Probe*>(userData);
    // log must be non-null whenever this runs; the bad-argument test passes nullptr only because
    // none of its handlers is ever called.
    p->log->push_back(p->name);
    return p->body ? p->body(call, event) : p->answer;
}

// spec is a local copy, so its address stays valid for the call; an ASSERT failure here ends only
// this helper, not the calling test.
void install(EventTargetRef target, Probe& p, EventTypeSpec spec = kKeyDown) {
    ASSERT_EQ(InstallEventHandler(target, probeHandler, 1, &spec, &p, &p.ref), noErr);
}

// The caller owns the one reference returned and must release it; EXPECT is used because ASSERT
// cannot return a value.
EventRef keyDown(UInt32 keyCode) {
    EventRef e = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, kEventAttributeNone, &e), noErr);
    // The stored size is sizeof keyCode, which the first test reads back as 4.
    EXPECT_EQ(SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof keyCode, &keyCode), noErr);
    return e;
}

// The caller must dispose of the window; disposing also removes its handlers.
WindowRef newWindow() {
    const Rect bounds{0, 0, 20, 20};
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &w), noErr);
    return w;
}

} // namespace

TEST_F(EventsTest, ParametersKeepTheirTypeAndSize) {
    // This single reference is the one dropped at the second ReleaseEvent below.
    EventRef e = keyDown(53);
    EXPECT_EQ(GetEventClass(e), kEventClassKeyboard);
    EXPECT_EQ(GetEventKind(e), kEventRawKeyDown);
    UInt32 code = 0;
    EventParamType type = 0;
    ByteCount size = 0;
    EXPECT_EQ(GetEventParameter(e, kEventParamKeyCode, typeUInt32, &type, sizeof code, &size, &code), noErr);
    EXPECT_EQ(code, 53u);
    EXPECT_EQ(type, typeUInt32);
    EXPECT_EQ(size, 4u);
    // A request for typeSInt32 when typeUInt32 was stored is refused, not converted.
    EXPECT_EQ(GetEventParameter(e, kEventParamKeyCode, typeSInt32, nullptr, sizeof code, nullptr, &code),
              errAECoercionFail);
    EXPECT_EQ(GetEventParameter(e, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof code, nullptr, &code),
              eventParameterNotFoundErr);
    // A short buffer takes what fits and learns the whole size.
    uint8_t first = 0xAA;
    // typeWildCard takes any stored type; only one byte is written into first, yet size still
    // reports the full 4 bytes.
    ASSERT_EQ(GetEventParameter(e, kEventParamKeyCode, typeWildCard, &type, 1, &size, &first), noErr);
    EXPECT_EQ(size, 4u);
    // A null data pointer is refused even with room for 4 bytes.
    EXPECT_EQ(GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, 4, nullptr, nullptr), paramErr);
    // Setting a name again replaces the value.
    UInt32 other = 49;
    ASSERT_EQ(SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof other, &other), noErr);
    ASSERT_EQ(GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code),
              noErr);
    EXPECT_EQ(code, 49u);

    // The copy is separate, so it still holds 49 after e is gone.
    EventRef copy = CopyEvent(e);
    // Retain returns the same reference and raises the count to 2; the two releases bring it to 0.
    EXPECT_EQ(RetainEvent(e), e);
    ReleaseEvent(e);
    ReleaseEvent(e);
    // A dead reference reads class 0, refuses parameter calls, and cannot be revived by
    // RetainEvent.
    EXPECT_EQ(GetEventClass(e), 0u); // gone with its last reference
    EXPECT_EQ(SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof other, &other), paramErr);
    EXPECT_EQ(GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code),
              paramErr);
    EXPECT_EQ(RetainEvent(e), nullptr);
    // Releasing a dead reference again must do nothing harmful.
    ReleaseEvent(e);
    ASSERT_EQ(GetEventParameter(copy, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code),
              noErr);
    EXPECT_EQ(code, 49u);
    ReleaseEvent(copy);

    // none starts non-null so the test can see that a failed CreateEvent writes nullptr back.
    EventRef none = reinterpret_cast<EventRef>(uintptr_t(1));
    EXPECT_EQ(CreateEvent(nullptr, 0, 1, 0, 0, &none), eventClassInvalidErr);
    EXPECT_EQ(none, nullptr);
    // A null out pointer is refused even with a valid class.
    EXPECT_EQ(CreateEvent(nullptr, kEventClassMouse, 1, 0, 0, nullptr), paramErr);
}

TEST_F(EventsTest, HandlersRunNewestFirstThenTheApplication) {
    std::vector<std::string> log;
    WindowRef w = newWindow();
    // app and mouse answer noErr; older and newer answer "not handled", so dispatch moves past
    // them.
    Probe app{"app", &log, noErr}, older{"older", &log}, newer{"newer", &log}, mouse{"mouse", &log, noErr};
    install(GetApplicationEventTarget(), app);
    install(GetWindowEventTarget(w), older);
    install(GetWindowEventTarget(w), newer);
    // mouse is the newest window handler but takes only mouse downs, so key downs skip it.
    install(GetWindowEventTarget(w), mouse, kMouseDown);
    EventRef e = keyDown(1);
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), noErr);
    // Window handlers run newest first, newer then older, then the application target's, whose
    // noErr ends dispatch.
    EXPECT_EQ(log, (std::vector<std::string>{"newer", "older", "app"}));

    // Any answer other than "not handled" ends the dispatch and is its result.
    log.clear();
    older.answer = userCanceledErr;
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), userCanceledErr);
    EXPECT_EQ(log, (std::vector<std::string>{"newer", "older"}));

    // The application's target does not pass on to the window's.
    log.clear();
    app.answer = eventNotHandledErr;
    EXPECT_EQ(SendEventToEventTarget(e, GetApplicationEventTarget()), eventNotHandledErr);
    EXPECT_EQ(log, (std::vector<std::string>{"app"}));

    // Types can be added to and taken from a handler.
    log.clear();
    // Once it also takes key downs, mouse is first in line and its noErr stops everything after
    // it.
    ASSERT_EQ(AddEventTypesToHandler(mouse.ref, 1, &kKeyDown), noErr);
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), noErr);
    EXPECT_EQ(log, (std::vector<std::string>{"mouse"}));
    ASSERT_EQ(RemoveEventTypesFromHandler(mouse.ref, 1, &kKeyDown), noErr);
    log.clear();
    // With app also set to "not handled" since the application test above, all three run and the
    // send returns eventNotHandledErr.
    older.answer = eventNotHandledErr;
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), eventNotHandledErr);
    EXPECT_EQ(log, (std::vector<std::string>{"newer", "older", "app"}));

    EXPECT_EQ(RemoveEventHandler(app.ref), noErr);
    EXPECT_EQ(RemoveEventHandler(app.ref), paramErr);
    // After this, the refs of older, newer and mouse are dead, as the next two calls show.
    DisposeWindow(w); // takes its handlers with it
    EXPECT_EQ(RemoveEventHandler(newer.ref), paramErr);
    EXPECT_EQ(AddEventTypesToHandler(older.ref, 1, &kKeyDown), paramErr);
    ReleaseEvent(e);
}

TEST_F(EventsTest, CallNextRunsTheRestOnce) {
    std::vector<std::string> log;
    WindowRef w = newWindow();
    EventHandlerCallRef kept = nullptr;
    Probe last{"last", &log, noErr}, middle{"middle", &log}, first{"first", &log};
    // first calls the rest of the chain from inside itself: middle and last run within that call,
    // and "after 0" then logs last's noErr.
    first.body = [&](EventHandlerCallRef call, EventRef event) {
        kept = call;
        OSStatus next = CallNextEventHandler(call, event);
        log.push_back("after " + std::to_string(next));
        // Returning "not handled" after CallNextEventHandler does not rerun middle or last; this
        // return value is the send's result.
        return eventNotHandledErr; // what ran already is not run again
    };
    install(GetApplicationEventTarget(), last);
    install(GetWindowEventTarget(w), middle);
    // Installed after middle, so first is newer and runs first.
    install(GetWindowEventTarget(w), first);
    EventRef e = keyDown(1);
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), eventNotHandledErr);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "middle", "last", "after 0"}));
    // A call ref is usable only while its handler runs.
    EXPECT_EQ(CallNextEventHandler(kept, e), paramErr); // its handler has returned
    ReleaseEvent(e);
    DisposeWindow(w);
    // Removes the one application handler so TearDown counts zero.
    RemoveEventHandler(last.ref);
}

TEST_F(EventsTest, HandlersMayRemoveHandlersOrDisposeTheirWindowWhileRunning) {
    std::vector<std::string> log;
    WindowRef w = newWindow();
    Probe app{"app", &log, noErr}, older{"older", &log, noErr}, remover{"remover", &log}, self{"self", &log};
    // self removes itself during its own call, and dispatch must still go on to the next handler.
    self.body = [&](EventHandlerCallRef, EventRef) {
        EXPECT_EQ(RemoveEventHandler(self.ref), noErr);
        return eventNotHandledErr;
    };
    remover.body = [&](EventHandlerCallRef, EventRef) {
        // older is removed before it is reached, so it never runs; the log has no "older" and
        // app's noErr ends dispatch.
        EXPECT_EQ(RemoveEventHandler(older.ref), noErr); // not called after this
        return eventNotHandledErr;
    };
    install(GetApplicationEventTarget(), app);
    install(GetWindowEventTarget(w), older);
    install(GetWindowEventTarget(w), remover);
    // Install order makes self newest, then remover, then older.
    install(GetWindowEventTarget(w), self);
    EventRef e = keyDown(1);
    EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(w)), noErr);
    EXPECT_EQ(log, (std::vector<std::string>{"self", "remover", "app"}));

    // A handler disposes of its window: the window's other handlers stop, the application's run.
    log.clear();
    // below answers noErr, so had it run it would have stopped dispatch before app.
    Probe closer{"closer", &log}, below{"below", &log, noErr};
    closer.body = [&](EventHandlerCallRef call, EventRef event) {
        // Disposing of the window removes closer and below mid-dispatch; the next handler reached
        // is app's.
        DisposeWindow(w);
        EXPECT_EQ(CallNextEventHandler(call, event), noErr); // the application's, still there
        return noErr;
    };
    install(GetWindowEventTarget(w), below);
    install(GetWindowEventTarget(w), closer);
    // Captured before disposal so the stale target can be tested afterwards.
    EventTargetRef target = GetWindowEventTarget(w);
    EXPECT_EQ(SendEventToEventTarget(e, target), noErr);
    EXPECT_EQ(log, (std::vector<std::string>{"closer", "app"}));
    EXPECT_FALSE(IsValidWindowPtr(w));
    EXPECT_EQ(SendEventToEventTarget(e, target), paramErr);
    EXPECT_EQ(RemoveEventHandler(closer.ref), paramErr);
    // Only app is left; closer and below went with the window.
    EXPECT_EQ(platform::installedEventHandlerCount(), 1);
    RemoveEventHandler(app.ref);
    ReleaseEvent(e);
}

TEST_F(EventsTest, BadTargetsHandlersAndEventsAnswerParamErr) {
    // log is null, which works only because no handler here is ever called.
    Probe p{"p", nullptr};
    // ref starts non-null so the test can see that a failed install writes nullptr back.
    EventHandlerRef ref = reinterpret_cast<EventHandlerRef>(uintptr_t(1));
    EventTargetRef app = GetApplicationEventTarget();
    EventTargetRef bogus = reinterpret_cast<EventTargetRef>(uintptr_t(0xBAD0));
    EXPECT_EQ(InstallEventHandler(nullptr, probeHandler, 1, &kKeyDown, &p, &ref), paramErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(InstallEventHandler(bogus, probeHandler, 1, &kKeyDown, &p, &ref), paramErr);
    EXPECT_EQ(InstallEventHandler(app, nullptr, 1, &kKeyDown, &p, &ref), paramErr);
    // A type count of 0 and a null type list are refused just like bad targets.
    EXPECT_EQ(InstallEventHandler(app, probeHandler, 0, &kKeyDown, &p, &ref), paramErr);
    EXPECT_EQ(InstallEventHandler(app, probeHandler, 1, nullptr, &p, &ref), paramErr);
    EXPECT_EQ(InstallWindowEventHandler(nullptr, probeHandler, 1, &kKeyDown, &p, &ref), paramErr);
    EXPECT_EQ(RemoveEventHandler(nullptr), paramErr);
    EXPECT_EQ(RemoveEventHandler(reinterpret_cast<EventHandlerRef>(uintptr_t(0xBAD0))), paramErr);
    EXPECT_EQ(CallNextEventHandler(nullptr, nullptr), paramErr);
    EventRef e = keyDown(1);
    EXPECT_EQ(SendEventToEventTarget(e, bogus), paramErr);
    EXPECT_EQ(SendEventToEventTarget(nullptr, app), paramErr);
    // A valid event with no handler on the target answers "not handled", not paramErr.
    EXPECT_EQ(SendEventToEventTarget(e, app), eventNotHandledErr); // no handler at all
    EXPECT_EQ(PostEventToQueue(nullptr, e, kEventPriorityStandard), paramErr);
    // Priority 3 is refused.
    EXPECT_EQ(PostEventToQueue(GetMainEventQueue(), e, 3), paramErr);
    EXPECT_EQ(PostEventToQueue(GetMainEventQueue(), nullptr, kEventPriorityStandard), paramErr);
    // e was never posted.
    EXPECT_EQ(RemoveEventFromQueue(GetMainEventQueue(), e), eventNotInQueueErr);
    ReleaseEvent(e);
}

TEST_F(EventsTest, ThePumpDeliversPostedEventsByRouteAndPriority) {
    std::vector<std::string> log;
    WindowRef a = newWindow(), b = newWindow();
    Probe app{"app", &log, noErr}, atA{"a", &log, noErr}, atB{"b", &log, noErr};
    // Every handler takes both key and mouse downs, so the log names where each event ended up.
    const EventTypeSpec both[] = {kKeyDown, kMouseDown};
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), probeHandler, 2, both, &app, &app.ref), noErr);
    ASSERT_EQ(InstallWindowEventHandler(a, probeHandler, 2, both, &atA, &atA.ref), noErr);
    ASSERT_EQ(InstallWindowEventHandler(b, probeHandler, 2, both, &atB, &atB.ref), noErr);

    EventRef toB = keyDown(1);     // explicit post target
    EventRef inA = nullptr;        // a mouse down naming its window
    EventRef focused = keyDown(2); // goes to the focus window
    EventRef urgent = keyDown(3);  // high priority, posted last
    EventRef noWindow = nullptr;   // a mouse down without a window: the application
    EventTargetRef targetB = GetWindowEventTarget(b);
    // The post target sends toB to window b whatever the focus is.
    ASSERT_EQ(SetEventParameter(toB, kEventParamPostTarget, typeEventTargetRef, sizeof targetB, &targetB),
              noErr);
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &inA), noErr);
    ASSERT_EQ(SetEventParameter(inA, kEventParamWindowRef, typeWindowRef, sizeof a, &a), noErr);
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &noWindow), noErr);
    // Keys without a post target go to the focus window, here a.
    ASSERT_EQ(SetUserFocusWindow(a), noErr);
    EXPECT_EQ(GetUserFocusWindow(), a);
    EventQueueRef q = GetMainEventQueue();
    for (EventRef e : {toB, inA, focused, noWindow})
        ASSERT_EQ(PostEventToQueue(q, e, kEventPriorityStandard), noErr);
    // Posted last but at high priority, so it is delivered ahead of the four standard events.
    ASSERT_EQ(PostEventToQueue(q, urgent, kEventPriorityHigh), noErr);
    // Posting an event already in the queue is refused; the count stays 5.
    EXPECT_EQ(PostEventToQueue(q, urgent, kEventPriorityHigh), eventAlreadyPostedErr);
    EXPECT_TRUE(IsEventInQueue(q, urgent));
    EXPECT_EQ(GetNumEventsInQueue(q), 5u);
    // After these releases only the queue's own references keep the events alive.
    for (EventRef e : {toB, inA, focused, urgent, noWindow})
        ReleaseEvent(e);                        // the queue keeps them
    EXPECT_EQ(log, std::vector<std::string>{}); // nothing before the pump runs
    EXPECT_EQ(platform::runOnce(), 0);          // no timers fired, but events delivered
    // Trace: urgent first by priority, to focus a; then standard order: toB to b, inA to a,
    // focused to a, noWindow to the application.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a", "a", "app"}));
    EXPECT_EQ(GetNumEventsInQueue(q), 0u);
    // Delivery dropped the queue's references, leaving no live events.
    EXPECT_EQ(platform::liveEventCount(), 0);

    // Disposing of the focus window sends later keys to the application.
    log.clear();
    DisposeWindow(a);
    EXPECT_EQ(GetUserFocusWindow(), nullptr);
    EventRef key = keyDown(4);
    ASSERT_EQ(PostEventToQueue(q, key, kEventPriorityStandard), noErr);
    // An event whose post target went away is dropped.
    EventRef lost = keyDown(5);
    ASSERT_EQ(SetEventParameter(lost, kEventParamPostTarget, typeEventTargetRef, sizeof targetB, &targetB),
              noErr);
    // lost is queued while b still lives; b is disposed of before the pump runs.
    ASSERT_EQ(PostEventToQueue(q, lost, kEventPriorityStandard), noErr);
    DisposeWindow(b);
    ReleaseEvent(key);
    ReleaseEvent(lost);
    platform::runOnce();
    // key has no focus window and falls to app; lost is dropped, so app is the only entry.
    EXPECT_EQ(log, (std::vector<std::string>{"app"}));
    RemoveEventHandler(app.ref);
}

TEST_F(EventsTest, EventsPostedWhileDeliveringWaitForTheNextPass) {
    std::vector<std::string> log;
    // Counts down 2, 1, 0, so app posts exactly two follow-up events.
    int reposts = 2;
    Probe app{"app", &log};
    app.body = [&](EventHandlerCallRef, EventRef) {
        // Post-decrement: posts while reposts was 2 and 1, not when it reaches 0.
        if (reposts-- > 0) {
            EventRef again = keyDown(9);
            EXPECT_EQ(PostEventToQueue(GetMainEventQueue(), again, kEventPriorityStandard), noErr);
            ReleaseEvent(again);
        }
        return noErr;
    };
    install(GetApplicationEventTarget(), app);
    EventRef e = keyDown(1);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityLow), noErr);
    ReleaseEvent(e);
    // One pass delivers e only; the event app posts meanwhile waits for the next pass.
    platform::runOnce();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 1u);
    // runFor keeps passing while events wait, with no timer installed.
    platform::runFor(0.5);
    EXPECT_EQ(log.size(), 3u);

    // Removed and flushed events are never delivered.
    EventRef x = keyDown(1), y = keyDown(2);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), x, kEventPriorityStandard), noErr);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), y, kEventPriorityStandard), noErr);
    // x is removed and y flushed; neither is delivered, so the log stays at 3.
    EXPECT_EQ(RemoveEventFromQueue(GetMainEventQueue(), x), noErr);
    EXPECT_FALSE(IsEventInQueue(GetMainEventQueue(), x));
    EXPECT_EQ(FlushEventQueue(GetMainEventQueue()), noErr);
    ReleaseEvent(x);
    ReleaseEvent(y);
    platform::runOnce();
    EXPECT_EQ(log.size(), 3u);
    RemoveEventHandler(app.ref);
}

// The full-screen pattern of a video presentation: a window covering the screen in the
// document group, a handler for mouse downs and raw key downs, and Escape ending full screen
// from inside the handler, which disposes of the window that the handler is installed on.
TEST_F(EventsTest, EscapeEndsFullScreenFromInsideItsHandler) {
    // state receives the token from BeginFullScreen, window the full-screen window, keys every key
    // code the handler reads.
    struct Presentation {
        Ptr state = nullptr;
        WindowRef window = nullptr;
        std::vector<UInt32> keys;
    } pres;
    EventHandlerUPP handler =
        NewEventHandlerUPP([](EventHandlerCallRef, EventRef event, void* userData) -> OSStatus {
            auto* p = static_cast<Presentation*>(userData);
            if (GetEventClass(event) == kEventClassMouse) {
                // Any mouse down ends full screen; the result of EndFullScreen is not checked on
                // this path.
                EndFullScreen(p->state, 0);
                return noErr;
            }
            UInt32 code = 0;
            // A key event without a key code is passed on unrecorded.
            if (GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr,
                                  &code) != noErr)
                return eventNotHandledErr;
            p->keys.push_back(code);
            // Only 53 ends full screen; every other code is recorded and passed on.
            if (code != 53) return eventNotHandledErr;
            // This disposes of the window this very handler is installed on, while it is running.
            EXPECT_EQ(EndFullScreen(p->state, 0), noErr);
            return noErr;
        });
    ASSERT_EQ(
        BeginFullScreen(&pres.state, nullptr, nullptr, nullptr, &pres.window, nullptr, fullScreenAllowEvents),
        noErr);
    ASSERT_EQ(SetWindowGroup(pres.window, GetWindowGroupOfClass(kDocumentWindowClass)), noErr);
    const EventTypeSpec types[] = {kMouseDown, kKeyDown};
    // No handler ref is kept: disposing of the window removes the handler.
    ASSERT_EQ(InstallWindowEventHandler(pres.window, handler, 2, types, &pres, nullptr), noErr);
    // Focus makes the posted keys, which have no post target, go to this window.
    ASSERT_EQ(SetUserFocusWindow(pres.window), noErr);
    // 117 is recorded and passed on, 53 ends full screen, and 49 arrives after the window is gone.
    for (UInt32 code : {117u, 53u, 49u}) {
        EventRef e = keyDown(code);
        ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard), noErr);
        ReleaseEvent(e);
    }
    platform::runOnce();
    // The key after Escape found no full-screen window and went to the application.
    EXPECT_EQ(pres.keys, (std::vector<UInt32>{117, 53}));
    EXPECT_FALSE(IsValidWindowPtr(pres.window));
    // The state is spent once full screen has ended.
    EXPECT_EQ(EndFullScreen(pres.state, 0), paramErr);

    // A mouse down ends it as well, sent straight to the window.
    ASSERT_EQ(
        BeginFullScreen(&pres.state, nullptr, nullptr, nullptr, &pres.window, nullptr, fullScreenAllowEvents),
        noErr);
    ASSERT_EQ(InstallWindowEventHandler(pres.window, handler, 2, types, &pres, nullptr), noErr);
    EventRef click = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &click), noErr);
    // Sent straight to the window, without focus or the queue; the mouse branch answers noErr.
    EXPECT_EQ(SendEventToEventTarget(click, GetWindowEventTarget(pres.window)), noErr);
    EXPECT_FALSE(IsValidWindowPtr(pres.window));
    ReleaseEvent(click);
}
