#include "PexilPolicy/Approvals/ApprovalCenter.h"

#include "support/ErrorTesting.h"
#include "support/JSONTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace pexil::policy {
namespace {

using namespace std::chrono_literals;
using model::PexilErrorCode;

Actor agent(std::string task = "t1")
{
    Actor actor;
    actor.kind = ActorKind::agentTask;
    actor.id = "agent-" + task;
    actor.displayName = "Agent";
    actor.scopes = defaultGrantScopes();
    actor.policyProfile = "everyday";
    actor.taskID = std::move(task);
    return actor;
}

const Actor person = Actor::person("me", "Me", false);

class RecordingSink final : public AuditSink {
public:
    AuditEntry record(const AuditEvent& event) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        return {};
    }
    std::vector<std::string> summaries()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& event : events)
            result.push_back(event.summary);
        return result;
    }
    std::mutex mutex;
    std::vector<AuditEvent> events;
};

class MemoryHistory final : public ApprovalHistory {
public:
    void save(const ApprovalRecord& record) override
    {
        std::lock_guard lock(mutex);
        saved.push_back(record);
    }
    std::vector<ApprovalRecord> records(std::optional<ApprovalState> state, std::int64_t limit) override
    {
        std::lock_guard lock(mutex);
        ++asked;
        std::vector<ApprovalRecord> result;
        for (const auto& record : stored)
            if ((!state || record.state == *state) && static_cast<std::int64_t>(result.size()) < limit)
                result.push_back(record);
        return result;
    }
    std::mutex mutex;
    std::vector<ApprovalRecord> saved;
    std::vector<ApprovalRecord> stored;
    int asked = 0;
};

struct Fixture : ::testing::Test {
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<ApprovalCenter> center = ApprovalCenter::create(clock, sink, true, 300s, 3600s);

    static ApprovalNeed need(
        std::string summary = "Tap 'Pay'", ApprovalKind kind = ApprovalKind::rule("pay"), bool coversTask = false)
    {
        return ApprovalNeed { std::move(kind), std::move(summary), "rule: pay", { "$5" }, coversTask, "shop.example",
            RiskyAction::pay };
    }
    static PolicyContext context(Actor actor = agent())
    {
        PolicyContext c;
        c.actor = std::move(actor);
        c.operation = OperationID::act;
        c.deviceID = model::DeviceID { "ios:A" };
        c.browserDomain = "shop.example";
        c.screenshotID = "shot";
        return c;
    }
};

using ApprovalCenterTest = Fixture;

TEST_F(ApprovalCenterTest, OpeningSharesAPendingRequestOfTheSameFingerprint)
{
    const ApprovalRequest first = center->open(need(), context());
    EXPECT_TRUE(first.id.starts_with("apr_1_"));
    EXPECT_EQ(first.createdAt, clock->wallNow());
    EXPECT_EQ(first.expiresAt, clock->wallNow().addingTimeInterval(300));
    ApprovalNeed other = need();
    other.reason = "another reason";
    other.coversTask = true;
    PolicyContext otherContext = context();
    otherContext.operation = OperationID::actBatch;
    EXPECT_EQ(center->open(other, otherContext), first);
    EXPECT_EQ(sink->summaries(), std::vector<std::string> { "Tap 'Pay' (rule: pay)" });
    EXPECT_EQ(sink->events[0].outcome, "approvalRequired");
    EXPECT_EQ(sink->events[0].screenshotID, "shot");

    ApprovalNeed differentAmounts = need();
    differentAmounts.amounts = { "$6" };
    EXPECT_TRUE(center->open(differentAmounts, context()).id.starts_with("apr_2_"));
    center->decide(first.id, false, ApprovalRemember::once, person);
    EXPECT_TRUE(center->open(need(), context()).id.starts_with("apr_3_"));
}

TEST_F(ApprovalCenterTest, WaitersAndAnswers)
{
    EXPECT_EQ(center->wait("apr_none"), ApprovalState::expired);
    const ApprovalRequest request = center->open(need(), context());
    EXPECT_EQ(center->wait(request.id, 20ms), ApprovalState::pending);
    EXPECT_EQ(center->waiterCount(request.id), 0u);
    EXPECT_EQ(center->record(request.id)->state, ApprovalState::pending);

    std::vector<std::future<ApprovalState>> waits;
    for (int i = 0; i < 3; ++i) {
        waits.push_back(std::async(std::launch::async, [&] { return center->wait(request.id); }));
    }
    testsupport::waitFor([&] { return center->waiterCount(request.id) == 3; });
    const ApprovalRecord record = center->decide(request.id, true, ApprovalRemember::once, person);
    EXPECT_EQ(record.decidedBy, "Me");
    EXPECT_EQ(record.remember, ApprovalRemember::once);
    std::multiset<ApprovalState> states;
    for (auto& wait : waits)
        states.insert(wait.get());
    EXPECT_EQ(states,
        (std::multiset<ApprovalState> { ApprovalState::approved, ApprovalState::expired, ApprovalState::expired }));
    EXPECT_EQ(center->wait(request.id), ApprovalState::approved);
}

TEST_F(ApprovalCenterTest, EveryWaiterGetsALongerAnswer)
{
    const ApprovalRequest request = center->open(need(), context());
    std::vector<std::future<ApprovalState>> waits;
    for (int i = 0; i < 3; ++i)
        waits.push_back(std::async(std::launch::async, [&] { return center->wait(request.id); }));
    testsupport::waitFor([&] { return center->waiterCount(request.id) == 3; });
    center->decide(request.id, true, ApprovalRemember::thisTask, person);
    for (auto& wait : waits)
        EXPECT_EQ(wait.get(), ApprovalState::approved);
}

TEST_F(ApprovalCenterTest, WhoMayAnswer)
{
    const ApprovalRequest request = center->open(need(), context());
    const auto refusal = [&](const Actor& by) {
        return testsupport::refusalOf([&] { center->decide(request.id, false, ApprovalRemember::once, by); });
    };
    EXPECT_EQ(refusal(agent()).message, "only the person or an admin key can answer approvals");
    Actor own = agent();
    own.scopes.insert(Scope::admin);
    EXPECT_EQ(refusal(own).message, "an actor can never approve its own request");
    Actor relayedKey = agent("t2");
    relayedKey.kind = ActorKind::apiKey;
    relayedKey.scopes.insert(Scope::admin);
    relayedKey.viaRelay = true;
    EXPECT_EQ(refusal(relayedKey).message, "approvals cannot be answered through the relay by a key");
    EXPECT_EQ(center->record(request.id)->state, ApprovalState::pending);
    Actor adminKey = relayedKey;
    adminKey.viaRelay = false;
    EXPECT_EQ(center->decide(request.id, false, ApprovalRemember::once, adminKey).decidedBy, "Agent");
    EXPECT_EQ(testsupport::refusalOf([&] { center->decide("apr_x", true, ApprovalRemember::once, person); }).message,
        "no approval apr_x");
    EXPECT_EQ(center->record(request.id)->state, ApprovalState::denied);
    const auto again = refusal(Actor::person("me", "Me", true));
    EXPECT_EQ(again.message, "approval " + request.id + " is already denied");
    EXPECT_EQ(again.details.at("state"), "denied");
}

TEST_F(ApprovalCenterTest, AnAnswerAfterTheDeadlineLapsesTheRequest)
{
    auto events = center->events();
    const ApprovalRequest request = center->open(need(), context());
    clock->advance(300s);
    const auto error
        = testsupport::refusalOf([&] { center->decide(request.id, true, ApprovalRemember::once, person); });
    EXPECT_EQ(error.message, "approval " + request.id + " is already expired");
    EXPECT_EQ(events.next()->kind, ApprovalEvent::Kind::requested);
    EXPECT_EQ(events.next()->kind, ApprovalEvent::Kind::expired);
    testsupport::waitFor([&] { return sink->summaries().size() == 2; });
    EXPECT_EQ(sink->summaries()[1], "Approval expired: Tap 'Pay'");
    EXPECT_TRUE(center->currentGrants().empty());
}

TEST_F(ApprovalCenterTest, EndAllAndTaskEnd)
{
    auto events = center->events();
    center->endAll("everything was stopped");
    const ApprovalRequest a = center->open(need("a"), context());
    const ApprovalRequest b = center->open(need("b"), context(agent("t2")));
    center->grantAskedApp("com.mail", agent(), std::nullopt);
    center->taskEnded("t1");
    EXPECT_EQ(center->record(a.id)->state, ApprovalState::expired);
    EXPECT_EQ(center->record(b.id)->state, ApprovalState::pending);
    EXPECT_TRUE(center->remembered().empty());
    center->endAll("everything was stopped");
    EXPECT_EQ(center->record(b.id)->state, ApprovalState::expired);
    std::vector<ApprovalEvent::Kind> kinds;
    for (int i = 0; i < 4; ++i)
        kinds.push_back(events.next()->kind);
    EXPECT_EQ(kinds,
        (std::vector<ApprovalEvent::Kind> { ApprovalEvent::Kind::requested, ApprovalEvent::Kind::requested,
            ApprovalEvent::Kind::expired, ApprovalEvent::Kind::expired }));
    testsupport::waitFor([&] { return sink->summaries().size() == 4; });
    const auto summaries = sink->summaries();
    EXPECT_NE(std::find(summaries.begin(), summaries.end(), "Approval expired (the task ended): a"), summaries.end());
    EXPECT_NE(
        std::find(summaries.begin(), summaries.end(), "Approval expired (everything was stopped): b"), summaries.end());
}

TEST_F(ApprovalCenterTest, GrantsLeftByAnswers)
{
    // once, not covering the task: only the single grant.
    const ApprovalRequest first = center->open(need("a"), context());
    center->decide(first.id, true, ApprovalRemember::once, person);
    auto grants = center->currentGrants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].id, "grant_1");
    EXPECT_TRUE(grants[0].extent.is<ApprovalGrant::Extent::Single>());
    EXPECT_EQ(grants[0].approvalID, first.id);

    // thisTask twice for the same rule, task, device and place: the newer task grant replaces the older.
    const ApprovalRequest second = center->open(need("b"), context());
    const ApprovalRequest third = center->open(need("c"), context());
    center->decide(second.id, true, ApprovalRemember::thisTask, person);
    center->decide(third.id, true, ApprovalRemember::thisTask, person);
    const auto remembered = center->remembered();
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].id, "grant_4");
    EXPECT_EQ(center->currentGrants().size(), 4u); // three singles and one task grant

    // thisChat without a chat id and thisSiteForAnHour without a place leave task grants.
    PolicyContext noTask = context(agent());
    noTask.actor.taskID.reset();
    ApprovalNeed noPlace = need("d");
    noPlace.place.reset();
    const ApprovalRequest fourth = center->open(noPlace, noTask);
    center->decide(fourth.id, true, ApprovalRemember::thisSiteForAnHour, person);
    const auto newest = center->remembered().front();
    const auto* task = newest.extent.getIf<ApprovalGrant::Extent::Task>();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->_0, "agent-t1");
    EXPECT_EQ(task->until, clock->now().advanced(3600s));

    // A vault request leaves only its single grant.
    const ApprovalRequest vault = center->open(need("v", ApprovalKind::vault("item")), context());
    const auto before = center->currentGrants().size();
    center->decide(vault.id, true, ApprovalRemember::thisTask, person);
    EXPECT_EQ(center->currentGrants().size(), before + 1);

    // forget with an empty list removes nothing; without a list everything remembered.
    EXPECT_TRUE(center->forget(std::vector<std::string> {}).empty());
    EXPECT_EQ(center->forget(std::nullopt).size(), 2u);
    EXPECT_TRUE(center->remembered().empty());
}

TEST_F(ApprovalCenterTest, SiteGrantsAndSpending)
{
    const ApprovalRequest request = center->open(need(), context());
    center->decide(request.id, true, ApprovalRemember::thisSiteForAnHour, person);
    auto grants = center->currentGrants();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].holder, "pexil.agent");
    EXPECT_TRUE(grants[0].extent.is<ApprovalGrant::Extent::Site>());
    center->consume(grants); // the site grant stays
    EXPECT_EQ(center->currentGrants().size(), 1u);
    clock->advance(3600s);
    EXPECT_TRUE(center->currentGrants().empty());
    EXPECT_TRUE(center->remembered().empty());

    const ApprovalRequest again = center->open(need(), context());
    center->decide(again.id, true, ApprovalRemember::once, person);
    center->consumeSingle(again.id);
    EXPECT_TRUE(center->currentGrants().empty());
}

TEST_F(ApprovalCenterTest, DecisionsAreAuditedWithTheirChoice)
{
    const ApprovalRequest request = center->open(need(), context());
    center->decide(request.id, true, ApprovalRemember::thisChat, person);
    const auto& decided = sink->events.back();
    EXPECT_EQ(decided.summary, "Approved: Tap 'Pay' (thisChat)");
    EXPECT_EQ(decided.operation, OperationID::decideApproval);
    EXPECT_EQ(decided.outcome, "approved");
}

TEST_F(ApprovalCenterTest, HistoryAndTrimming)
{
    auto history = std::make_shared<MemoryHistory>();
    center->keepAnswers(history);
    EXPECT_TRUE(center->records(ApprovalState::approved, 0).empty());
    EXPECT_EQ(history->asked, 0);
    const ApprovalRequest pending = center->open(need("pending"), context());
    for (int i = 0; i < 501; ++i) {
        const ApprovalRequest request = center->open(need("n" + std::to_string(i)), context());
        center->decide(request.id, true, ApprovalRemember::once, person);
    }
    EXPECT_EQ(history->saved.size(), 501u);
    EXPECT_FALSE(center->record(history->saved.front().request.id));
    EXPECT_TRUE(center->record(pending.id));
    EXPECT_EQ(center->records(ApprovalState::pending, 10).size(), 1u);
    EXPECT_EQ(history->asked, 0);

    history->stored = { history->saved.front(), history->saved.back() };
    const auto listed = center->records(ApprovalState::approved, 600);
    EXPECT_EQ(listed.size(), 501u);
    EXPECT_EQ(listed.front().request.summary, "n500");
    EXPECT_EQ(listed.back().request.summary, "n0");
    EXPECT_EQ(history->asked, 1);
}

TEST_F(ApprovalCenterTest, EventStreamKeepsTheNewest256)
{
    auto events = center->events();
    for (int i = 0; i < 300; ++i)
        center->open(need(std::to_string(i)), context());
    EXPECT_EQ(events.next()->record.request.summary, "44");
}

TEST(ApprovalRecord, WireForm)
{
    ApprovalRecord record;
    record.request.id = "apr_1_x";
    record.request.actor = agent();
    record.request.summary = "Tap";
    record.request.reason = "rule: pay";
    const platform::JSON wire = record.wire();
    EXPECT_FALSE(wire.contains("deviceId"));
    EXPECT_FALSE(wire.contains("screenshotId"));
    EXPECT_EQ(wire["actor"], "agent-t1");
    EXPECT_EQ(wire["rule"], "rule: pay");
    EXPECT_TRUE(wire.contains("expiresAt"));
    const platform::JSON json = record;
    EXPECT_FALSE(json.contains("decidedBy"));
    EXPECT_EQ(platform::decodeJSON<ApprovalRecord>(json.dump()), record);
    ApprovalRecord approved = record;
    approved.state = ApprovalState::approved;
    approved.remember = ApprovalRemember::thisTask;
    EXPECT_NE(approved, record);
    EXPECT_NE(std::hash<ApprovalRecord> {}(approved), std::hash<ApprovalRecord> {}(record));
    EXPECT_NE((ApprovalEvent { ApprovalEvent::Kind::decided, record }),
        (ApprovalEvent { ApprovalEvent::Kind::expired, record }));
    EXPECT_THROW(platform::decodeJSON<ApprovalRecord>(R"({"request":{},"state":"odd"})"), platform::DecodingError);
}

} // namespace
} // namespace pexil::policy
