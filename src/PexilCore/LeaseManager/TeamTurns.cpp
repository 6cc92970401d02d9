#include "PexilCore/LeaseManager/TeamTurns.h"

#include <algorithm>

namespace pexil::core {

bool TeamTurns::holds(const std::string& agentID) const
{
    return std::any_of(agents.begin(), agents.end(), [&](const auto& agent) { return agent.first == agentID; });
}

void TeamTurns::hold(std::vector<std::pair<std::string, std::string>> held)
{
    agents = std::move(held);
    std::erase_if(looks, [&](const auto& entry) { return !holds(entry.first); });
    std::erase_if(windows, [&](const auto& entry) { return !holds(entry.first); });
    if (agents.empty())
        acts.clear();
}

void TeamTurns::noteAct(Act act)
{
    if (agents.empty())
        return;
    acts.push_back(std::move(act));
    if (acts.size() > actLimit)
        acts.erase(acts.begin(), acts.end() - static_cast<std::ptrdiff_t>(actLimit));
}

void TeamTurns::noteLook(const std::string& agentID, std::uint64_t epoch)
{
    if (!holds(agentID))
        return;
    auto& look = looks[agentID];
    look = std::max(look, epoch);
}

void TeamTurns::noteWindow(const std::string& agentID, std::string app)
{
    if (!holds(agentID))
        return;
    windows[agentID] = std::move(app);
}

std::vector<AgentMark> TeamTurns::marks() const
{
    std::vector<AgentMark> marks;
    marks.reserve(agents.size());
    for (std::size_t i = 0; i < agents.size(); ++i) {
        const auto& [id, name] = agents[i];
        AgentMark mark { .name = name, .colour = static_cast<std::int64_t>(i) };
        const auto latest = std::find_if(
            acts.rbegin(), acts.rend(), [&](const Act& act) { return act.actor == id && act.point.has_value(); });
        if (latest != acts.rend())
            mark.point = latest->point;
        marks.push_back(std::move(mark));
    }
    return marks;
}

std::optional<std::string> TeamTurns::actedSinceLook(const std::string& agentID) const
{
    std::optional<std::uint64_t> look;
    if (const auto found = looks.find(agentID); found != looks.end())
        look = found->second;
    std::optional<std::string> window;
    if (const auto found = windows.find(agentID); found != windows.end())
        window = found->second;

    for (auto act = acts.rbegin(); act != acts.rend(); ++act) {
        if (act->actor == agentID)
            continue;
        if (look && act->epoch <= *look)
            continue;
        // An act inside another app leaves this agent's app alone; a device-wide act, or one where either window
        // is unknown, counts.
        if (act->onScreen && act->window && window && *act->window != *window)
            continue;
        return act->name;
    }
    return std::nullopt;
}

} // namespace pexil::core
