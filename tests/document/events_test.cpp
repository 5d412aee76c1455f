// Document events: the event-type table, the ancestor chain, handler
// delivery, a click on a link from mouse down to the open-URL request,
// double clicks, the default action of modification events, the
// references and records a dispatch gives back, and link following
// (javascript, the document URL, the name/value list, the secure-leave
// question of sub-documents).
#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/nodelist.h"
#include "platform/vfs/hosthooks.h"
#include "tests/document/events_fixture.h"

namespace {

class EventsTest : public EdrFixture {
  protected:
    // Posts a node event and lets the document's and the application's
    // processors deliver everything that follows from it.
    void post(Edr_Doc *doc, Edr_Node *target, uint32_t action, uint32_t type)
    {
        Edr_NodeEvent ev{};
        ev.action = action;
        ev.type = type;
        ASSERT_EQ(Edr_Doc_postNodeEvent(doc, target, &ev), 0);
        settle(doc);
    }
    // Drains the document's dispatcher and the application's processor three times over. A handled
    // message can post further ones to either queue (a mouse up posts a click, a click an open
    // request), and a single pass would leave those waiting.
    void settle(Edr_Doc *doc)
    {
        for (int i = 0; i < 3; i++) {
            AppMsg_drain(doc->events);
            AppMsg_drain(ctx()->eventProc);
        }
    }
    // A press on down and a release on up; a click follows only when both are the same node, as
    // the tests below show.
    void click(Edr_Doc *doc, Edr_Node *down, Edr_Node *up)
    {
        post(doc, down, Edr_Action_user, Edr_Event_mouseDown);
        post(doc, up, Edr_Action_user, Edr_Event_mouseUp);
    }
};

// An owned extra object that counts its finalisation.
struct CountedObj {
    // First member, so the Obj pointer countedObj hands out is also the CountedObj pointer that
    // finaliseCounted casts back to.
    Obj base;
    int *finalised;
};

void finaliseCounted(Obj *obj)
{
    ++*reinterpret_cast<CountedObj *>(obj)->finalised;
}

Obj *countedObj(int *finalised)
{
    // calloc zeroes every field but the two set below.
    auto *o = static_cast<CountedObj *>(Mem_calloc(1, sizeof(CountedObj)));
    o->base.finalize = finaliseCounted;
    o->finalised = finalised;
    return &o->base;
}

TEST(EventTable, Bubbling)
{
    // Every type below Edr_Event_count bubbles except unload, focus and blur.
    for (uint32_t t = 0; t < Edr_Event_count; t++) {
        bool quiet = t == Edr_Event_unload || t == Edr_Event_focus || t == Edr_Event_blur;
        EXPECT_EQ(Edr_Event_bubbles(t), quiet ? 0 : 1) << t;
    }
    // A type out of range, count itself, reports no bubbling.
    EXPECT_EQ(Edr_Event_bubbles(Edr_Event_count), 0);
}

TEST_F(EventsTest, AncestorChainRootFirstWithReferences)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *b = makeGroup(doc, a, Edr_Insert_lastChild, 2);
        Edr_Node *t = makeText(doc, b, u"x");
        Edr_NodeList chain;
        for (Edr_Node *from : {b, t}) {
            Edr_Doc_readLock(doc);
            ASSERT_EQ(Edr_Node_ancestorChain(doc, from, &chain), 0);
            Edr_Doc_readUnlock(doc);
            ASSERT_EQ(chain.count, 3u);
            EXPECT_EQ(chain.items[0], root);
            EXPECT_EQ(chain.items[1], a);
            EXPECT_EQ(chain.items[2], b); // a text node starts at its parent
            // The chain holds a reference on each entry: b's count goes from 1 to 2, and back to 1
            // once the list is cleared.
            EXPECT_EQ(Edr_Node_refCount(b), 2u);
            Edr_NodeList_clear(doc, &chain);
            EXPECT_EQ(Edr_Node_refCount(b), 1u);
        }
        // With the first allocation failing, the call reports no memory and leaves an empty chain
        // that holds no references.
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Node_ancestorChain(doc, b, &chain), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(chain.count, 0u);
        EXPECT_EQ(Edr_Node_refCount(root), 1u);
        EXPECT_EQ(Edr_Node_refCount(a), 1u);
        for (Edr_Node *n : {a, b, t})
            Edr_Node_release(doc, n);
    });
}

TEST_F(EventsTest, DeliveryGathersHandlersOfTheTypeAndPhase)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static const char16_t kText[] = u"h()";
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 0, 0, kText, 3, 0, 0), 0);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 0, 0, kText, 3, 0, 0), 0);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 1, 0, kText, 3, 0, 0), 0);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_load, 0, 0, kText, 3, 0, 0), 0);
        struct Case {
            uint32_t phase, type, expect;
        };
        // Each count is the number of records whose type and phase both match. g has two phase-0
        // click records, one phase-1 click record, one phase-0 load record and no focus record.
        const Case cases[] = {{0, Edr_Event_click, 2},
                              {1, Edr_Event_click, 1},
                              {0, Edr_Event_load, 1},
                              {1, Edr_Event_load, 0},
                              {0, Edr_Event_focus, 0}};
        Edr_NodeEvent ev{};
        for (const Case &c : cases) {
            // 99 is a sentinel, so a count left unwritten would show.
            uint32_t n = 99;
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Edr_Node_deliverEvent(g, doc, c.phase, c.type, &ev, &n), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(n, c.expect);
        }
        Edr_Doc_readLock(doc);
        Mem_failAfter(1);
        // A null count pointer is accepted; the failing first allocation still gives Res_noMemory.
        EXPECT_EQ(Edr_Node_deliverEvent(g, doc, 0, Edr_Event_click, &ev, nullptr), Res_noMemory);
        Mem_failAfter(0);
        Edr_Doc_readUnlock(doc);
        // Freeing a group's records.
        ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
        Edr_Node_freeRecordsList(g);
        Edr_Doc_writeUnlock(doc);
        EXPECT_EQ(Edr_Node_group(g)->ext->records, nullptr);
        Edr_Node_release(doc, g);
    });
}

// The handler records as attribute text; a text that cannot be built
// leaves nothing of itself behind and is never given shortened.
TEST_F(EventsTest, RecordsAsTextAndWithoutMemory)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 0, 0, u"go()", 4, 0, 0), 0);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_load, 0, 0, u"say(\"hi\")", 10, 0, 0), 0);
        // The load handler's text holds double quotes, so its value is wrapped in single quotes;
        // each attribute starts with a space.
        const std::u16string expected = u" onclick=\"go()\" onload='say(\"hi\")'";
        char16_t *text = Edr_Node_recordsToText(doc, g);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(std::u16string(text) == expected);
        Mem_free(text);
        MemStats before{};
        ASSERT_EQ(Mem_getStats(&before), 0);
        // Fails each allocation in turn, from the first, until a run finishes without reaching the
        // armed failure; that run must give the full text.
        for (uint64_t fail = 1;; fail++) {
            Mem_failAfter(fail);
            text = Edr_Node_recordsToText(doc, g);
            bool hit = Mem_failPending() == 0;
            Mem_failAfter(0);
            if (!hit) {
                ASSERT_NE(text, nullptr);
                EXPECT_TRUE(std::u16string(text) == expected);
                Mem_free(text);
                break;
            }
            // A failed allocation either ends the text (null) or is one
            // the text does without (its buffer not shrunk to fit): never a
            // shortened text.
            if (text) {
                EXPECT_TRUE(std::u16string(text) == expected) << fail;
                Mem_free(text);
            }
            MemStats after{};
            ASSERT_EQ(Mem_getStats(&after), 0);
            // Once any text is freed, used bytes are back at their level before the loop, so a
            // failed build leaks nothing.
            EXPECT_EQ(after.usedBytes, before.usedBytes) << "allocation " << fail;
        }
        Edr_Node_release(doc, g);
    });
}

TEST_F(EventsTest, ClickOnALinkOpensItOnce)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        rec.attach(ctx());
        EventSpy spy;
        spy.attach(ctx(), doc);
        setDocUrl(doc, u"http://a.example/dir/page.html");
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, link, u"next.html?x=1");
        Edr_Node *span = makeGroup(doc, link, Edr_Insert_lastChild, 6);
        Edr_Node *text = makeText(doc, span, u"go");

        click(doc, text, text);
        // Down (15) and up (18) appear as posted, then the click (20) and one more event (24),
        // both set off by the dispatcher itself.
        EXPECT_EQ(spy.joined(), "2:15 2:18 2:20 2:24");
        ASSERT_EQ(rec.opens.size(), 1u);
        EXPECT_EQ(rec.opens[0].url, "http://a.example/dir/next.html?x=1");
        EXPECT_EQ(rec.opens[0].referrer, "http://a.example/dir/page.html");
        EXPECT_EQ(rec.opens[0].flags, intptr_t(Edr_Follow_fromClick));
        EXPECT_EQ(rec.opens[0].linkKind, 1);
        EXPECT_EQ(rec.opens[0].view, doc);
        EXPECT_FALSE(rec.opens[0].hasObject);
        // The document URL was stored again with class 1.
        EXPECT_EQ(Url_getClass(doc->url), 1u);
        // Every reference the events held came back, and so did the view.
        EXPECT_EQ(Edr_Node_refCount(text), 1u);
        EXPECT_EQ(Edr_Node_refCount(link), 1u);
        EXPECT_EQ(doc->viewCount, 0u);

        // A second click within 500 ms is also a double click (which opens
        // nothing more); one after 600 ms starts counting again.
        spy.seen.clear();
        advance(100);
        click(doc, text, text);
        // Within 500 ms of the first click, the same sequence now ends with the double click, 21.
        EXPECT_EQ(spy.joined(), "2:15 2:18 2:20 2:24 2:21");
        advance(600);
        spy.seen.clear();
        click(doc, text, text);
        // After 600 ms more, the sequence is a single click again.
        EXPECT_EQ(spy.joined(), "2:15 2:18 2:20 2:24");
        // One open per click, three so far; the double click adds none.
        EXPECT_EQ(rec.opens.size(), 3u);

        // Released elsewhere: no click.
        spy.seen.clear();
        click(doc, text, span);
        // Released on span rather than on the pressed text: no click (20) and nothing after it.
        EXPECT_EQ(spy.joined(), "2:15 2:18");
        post(doc, text, Edr_Action_user, Edr_Event_mouseUp);
        // A further mouse up on text makes no click either, because the earlier release elsewhere
        // ended the press.
        EXPECT_EQ(spy.joined(), "2:15 2:18 2:18");
        EXPECT_EQ(rec.opens.size(), 3u);
        for (Edr_Node *n : {link, span, text})
            Edr_Node_release(doc, n);
        // Detached here, from a task and before rec leaves scope, as detach requires.
        rec.detach(ctx());
    });
}

TEST_F(EventsTest, ClicksThatOpenNothing)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        rec.attach(ctx());
        Edr_Node *script = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, script, u"javascript:go()");
        Edr_Node *plain = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        // A javascript: link and a link group with no URL both open nothing when clicked.
        click(doc, script, script);
        click(doc, plain, plain);
        // A notice or a modification of type click is no user's click.
        post(doc, script, Edr_Action_notice, Edr_Event_click);
        EXPECT_TRUE(rec.opens.empty());
        Edr_Node_release(doc, script);
        Edr_Node_release(doc, plain);
        rec.detach(ctx());
    });
}

TEST_F(EventsTest, ModificationClearsTheNotifiedMark)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        // For both queue values, posting sets the notified mark at once; delivery clears it and
        // leaves g's reference count back at 1.
        for (intptr_t queue : {0, 1}) {
            ASSERT_EQ(Edr_Node_postOnce(doc, g, 1, queue, 0), 0);
            EXPECT_TRUE(g->flags & Edr_Node_notifiedBit);
            settle(doc);
            EXPECT_FALSE(g->flags & Edr_Node_notifiedBit);
            EXPECT_EQ(Edr_Node_refCount(g), 1u);
        }
        Edr_Node_release(doc, g);
    });
}

// A cancelled event reaches no further nodes, but only a prevented default
// keeps the target's default action (here: following its link, clearing
// its notified mark) from running.
TEST_F(EventsTest, OnlyAPreventedDefaultStopsTheDefaultAction)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        rec.attach(ctx());
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, link, u"http://a.example/next.html");
        // The record as the document's dispatcher hands it over.
        auto dispatch = [&](uint32_t action, uint32_t type, int cancelled, int prevented) {
            EventProcKind5Msg m{};
            m.action = int32_t(action);
            m.code = int32_t(type);
            m.words[9] = cancelled;
            m.words[10] = prevented;
            m.words[11] = reinterpret_cast<intptr_t>(link);
            EventProcMsg msg{};
            msg.kind = EventProc_kindNodeEvent;
            msg.payload = &m;
            EXPECT_EQ(Edr_Doc_dispatchNodeEvent(ctx(), &msg, doc), 0);
            settle(doc);
        };
        const struct {
            int cancelled, prevented;
            bool runs;
        } cases[] = {{0, 0, true}, {1, 0, true}, {0, 1, false}, {1, 1, false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "cancelled " << c.cancelled << " prevented " << c.prevented);
            size_t before = rec.opens.size();
            dispatch(Edr_Action_user, Edr_Event_click, c.cancelled, c.prevented);
            EXPECT_EQ(rec.opens.size(), before + (c.runs ? 1 : 0));

            // Set before each modification, so that its clearing by the default action can be
            // seen.
            link->flags |= Edr_Node_notifiedBit;
            dispatch(Edr_Action_modify, Edr_Event_modification, c.cancelled, c.prevented);
            EXPECT_EQ((link->flags & Edr_Node_notifiedBit) == 0, c.runs);
            // Cleared again so the next case starts without the mark.
            link->flags &= ~uint32_t(Edr_Node_notifiedBit);
        }
        EXPECT_EQ(Edr_Node_refCount(link), 1u);
        Edr_Node_release(doc, link);
        rec.detach(ctx());
    });
}

TEST_F(EventsTest, DispatchFreesReplacedRecords)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static const char16_t kText[] = u"h()";
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 0, 0, kText, 3, 0, 0), 0);
        // Adding the same type and phase again, with last argument 1, leaves records on the
        // document's freeRecords list.
        ASSERT_EQ(Edr_Node_addRecord(doc, g, Edr_Event_click, 0, 0, kText, 3, 0, 1), 0);
        ASSERT_NE(doc->freeRecords, nullptr);
        // Any dispatch, here a load notice, empties that list, while g keeps its live records.
        post(doc, g, Edr_Action_notice, Edr_Event_load);
        EXPECT_EQ(doc->freeRecords, nullptr);
        EXPECT_NE(Edr_Node_group(g)->ext->records, nullptr);
        Edr_Node_release(doc, g);
    });
}

TEST_F(EventsTest, DispatchWithoutMemoryGivesTheTargetBack)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        ASSERT_EQ(Edr_Node_addRefLive(doc, g), 0); // the event's own reference
        EventProcKind5Msg payload{};
        payload.action = Edr_Action_user;
        payload.code = Edr_Event_click;
        payload.detail = 1;
        payload.words[11] = reinterpret_cast<intptr_t>(g);
        // Kind 5 with every other message field null; the payload names g in word 11.
        EventProcMsg msg{5, nullptr, nullptr, nullptr, nullptr, &payload};
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Doc_dispatchNodeEvent(ctx(), &msg, doc), Res_noMemory);
        Mem_failAfter(0);
        // The failed dispatch still gave up the event's reference and took none on root.
        EXPECT_EQ(Edr_Node_refCount(g), 1u);
        EXPECT_EQ(Edr_Node_refCount(root), 1u);
        // No target: nothing to dispatch.
        payload.words[11] = 0;
        EXPECT_EQ(Edr_Doc_dispatchNodeEvent(ctx(), &msg, doc), Res_missingArgument);
        Edr_Node_release(doc, g);
    });
}

// A mouse up whose click cannot be posted reports the failure: whichever
// allocation fails, a dispatch that answers 0 has posted the click.
TEST_F(EventsTest, AClickThatCannotBePostedIsReported)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EventSpy spy;
        spy.attach(ctx(), doc);
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 6);
        auto dispatch = [&](uint32_t type) {
            EXPECT_EQ(Edr_Node_addRefLive(doc, g), 0); // the event's own reference
            EventProcKind5Msg payload{};
            payload.action = Edr_Action_user;
            payload.code = int32_t(type);
            payload.detail = 1;
            payload.words[11] = reinterpret_cast<intptr_t>(g);
            EventProcMsg msg{5, nullptr, nullptr, nullptr, nullptr, &payload};
            return Edr_Doc_dispatchNodeEvent(ctx(), &msg, doc);
        };
        bool anyFailed = false, clicked = false;
        // Fails the n-th allocation of the mouse up's dispatch, for n = 1, 2 and so on, until the
        // click shows up. Every earlier round must have answered nonzero.
        for (uint64_t n = 1; n < 64 && !clicked; n++) {
            SCOPED_TRACE(n);
            // A fresh press each round, dispatched without any failure, so the mouse up always has
            // a press to complete.
            ASSERT_EQ(dispatch(Edr_Event_mouseDown), 0);
            settle(doc);
            spy.seen.clear();
            Mem_failAfter(n);
            int r = dispatch(Edr_Event_mouseUp);
            Mem_failAfter(0);
            settle(doc);
            clicked = spy.joined().find("2:20") != std::string::npos;
            if (!clicked) {
                EXPECT_NE(r, 0) << "no click, yet the dispatch answered 0";
                anyFailed = true;
            }
        }
        // Some round failed before the click was posted, and a later round got it through.
        EXPECT_TRUE(anyFailed);
        EXPECT_TRUE(clicked);
        // Every event reference came back, the failed rounds included.
        EXPECT_EQ(Edr_Node_refCount(g), 1u);
        Edr_Node_release(doc, g);
    });
}

TEST_F(EventsTest, FollowingUnderAllocationFailureFreesEverything)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        rec.attach(ctx());
        setDocUrl(doc, u"http://a.example/dir/page.html");
        int finalised = 0;
        // Fails each allocation in turn, with a fresh URL and extra object for each round, until a
        // run opens the resolved URL with the full referrer.
        for (uint64_t fail = 1;; fail++) {
            Url *url = Url_new(u"next.html");
            Obj *extra = countedObj(&finalised);
            Mem_failAfter(fail);
            int err = Edr_Doc_followUrl(ctx(), doc, url, nullptr, 0, extra);
            Mem_failAfter(0);
            AppMsg_drain(ctx()->eventProc);
            // followUrl finalises the extra object exactly once per call, whatever fails, so after
            // round n the count is n.
            ASSERT_EQ(finalised, int(fail)) << fail;
            EXPECT_EQ(doc->viewCount, 0u);
            // Running out of memory is reported; the round is tried again with a later failure.
            if (err == Res_noMemory)
                continue;
            ASSERT_EQ(err, 0);
            if (rec.opens.empty())
                continue; // a copy failed on the way, the URL opened as far as it went
            ASSERT_EQ(rec.opens.size(), 1u);
            // A link that could not be resolved is never followed as it stands.
            ASSERT_EQ(rec.opens[0].url, "http://a.example/dir/next.html") << fail;
            // Until the referrer also comes out whole, the loop tries a later failure.
            if (rec.opens[0].referrer == "http://a.example/dir/page.html")
                break;
            rec.opens.clear();
        }
        rec.detach(ctx());
    });
}

TEST_F(EventsTest, FollowingTakesEverythingOver)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        rec.attach(ctx());
        int finalised = 0;
        // Nothing to open: the extra object is finalised at once.
        EXPECT_EQ(Edr_Doc_followUrl(ctx(), doc, nullptr, nullptr, 0, countedObj(&finalised)), 0);
        // A javascript: URL opens nothing either, and its extra object is finalised as well.
        EXPECT_EQ(Edr_Doc_followUrl(ctx(), doc, Url_new(u"javascript:x()"), nullptr, 0,
                                    countedObj(&finalised)),
                  0);
        EXPECT_EQ(finalised, 2);

        // Without a document: no referrer, no view.
        EXPECT_EQ(Edr_Doc_followUrl(ctx(), nullptr, Url_new(u"http://b.example/"), nullptr, 4,
                                    countedObj(&finalised)),
                  0);
        AppMsg_drain(ctx()->eventProc);
        ASSERT_EQ(rec.opens.size(), 1u);
        EXPECT_EQ(rec.opens[0].url, "http://b.example/");
        EXPECT_EQ(rec.opens[0].referrer, "");
        EXPECT_EQ(rec.opens[0].view, nullptr);
        EXPECT_TRUE(rec.opens[0].hasObject);
        // The flags given, 4, reach the open request unchanged.
        EXPECT_EQ(rec.opens[0].flags, 4);
        EXPECT_EQ(finalised, 3); // freed with the message

        // The name/value list follows the URL to its resolved form; with
        // flag 16 the document URL keeps its class.
        Url *docUrl = Url_new(u"http://a.example/dir/");
        // Class 3 on the document URL, to see whether following keeps it.
        Url_setClass(docUrl, 3);
        ASSERT_EQ(Edr_Doc_setUrl(doc, docUrl), 0);
        Url_free(docUrl);
        Url *url = Url_new(u"form.cgi");
        // One name/value entry named q; calloc leaves the name's second character 0, which ends
        // it.
        auto *nv = static_cast<UrlNameValue *>(Mem_calloc(1, sizeof(UrlNameValue)));
        nv->name = static_cast<char16_t *>(Mem_calloc(2, sizeof(char16_t)));
        nv->name[0] = u'q';
        Url_setNameValues(url, nv);
        EXPECT_EQ(Edr_Doc_followUrl(ctx(), doc, url, nullptr, Edr_Follow_keepDocUrl, nullptr), 0);
        AppMsg_drain(ctx()->eventProc);
        ASSERT_EQ(rec.opens.size(), 2u);
        EXPECT_EQ(rec.opens[1].url, "http://a.example/dir/form.cgi");
        EXPECT_TRUE(rec.opens[1].hasNameValues);
        EXPECT_EQ(rec.opens[1].referrer, "http://a.example/dir/");
        // With Edr_Follow_keepDocUrl, the document URL keeps class 3.
        EXPECT_EQ(Url_getClass(doc->url), 3u);
        EXPECT_EQ(doc->viewCount, 0u);
        rec.detach(ctx());
    });
}

TEST_F(EventsTest, SubdocumentsAskBeforeLeavingASecurePage)
{
    AppRecorder rec;
    run([&] {
        rec.attach(ctx());
        Edr_Doc *top = nullptr, *mid = nullptr, *leaf = nullptr;
        Edr_Node *topRoot = nullptr, *midRoot = nullptr, *leafRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &top, &topRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &mid, &midRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &leaf, &leafRoot), 0);
        // Only top is marked, and only top is given a URL, an https one.
        Edr_Doc_setMarkFlag(top, 1);
        setDocUrl(top, u"https://bank.example/");
        ASSERT_EQ(
            Edr_Node_createSubdoc(top, topRoot, Edr_Insert_lastChild, nullptr, mid, nullptr, 0, 0),
            0);
        ASSERT_EQ(
            Edr_Node_createSubdoc(mid, midRoot, Edr_Insert_lastChild, nullptr, leaf, nullptr, 0, 0),
            0);

        struct Case {
            Edr_Doc *from;
            const char16_t *to;
            size_t opens; // the host answers no to every question
        };
        const Case cases[] = {
            {leaf, u"http://other.example/", 0},  // asked through the top, refused
            {leaf, u"https://bank.example/b", 1}, // secure to secure: no question
            {mid, u"http://other.example/", 2},   // the parent is the marked top: not asked here
        };
        // opens is a running total across the cases: the refused leave adds nothing, and each
        // later case adds one.
        for (const Case &c : cases) {
            int finalised = 0;
            EXPECT_EQ(
                Edr_Doc_followUrl(ctx(), c.from, Url_new(c.to), nullptr, 0, countedObj(&finalised)),
                0);
            AppMsg_drain(ctx()->eventProc);
            EXPECT_EQ(rec.opens.size(), c.opens);
            // Each call finalises its extra object once, whether or not anything opens.
            EXPECT_EQ(finalised, 1);
        }
        EXPECT_EQ(Edr_Doc_getSecureLeaveAnswer(top), 1u);
        Edr_Doc_release(leaf);
        Edr_Doc_release(mid);
        Edr_Doc_release(top);
        rec.detach(ctx());
    });
}

} // namespace
