#pragma once
// The small study the export tests start from.
#include "hzn/model.h"
#include "hzn/risk.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hzn::exptest {

using namespace hzn::model;

// A study with the example matrix, one node, one HAZOP deviation, a cause
// and one consequence per (severity, likelihood) pair of the list.
inline Ptr<Study> small_study(const std::vector<std::pair<std::optional<int>, std::optional<int>>>& ranks = {{4, 3}, {2, 2}}) {
    auto s = std::make_shared<Study>();
    s->risk_matrix = risk::example_matrix();
    s->info->title = "Test study";
    auto node = std::make_shared<Node>();
    node->number = "1";
    node->name = "Feed section";
    auto item = std::make_shared<Item>();
    item->method = "hazop";
    item->guideword = "No";
    item->parameter = "Flow";
    auto cause = std::make_shared<Cause>();
    cause->text = "Pump trips";
    for (const auto& [sv, lk] : ranks) {
        auto c = std::make_shared<Consequence>();
        c->text = "Loss of feed";
        c->severity = sv;
        c->likelihood = lk;
        cause->consequences.push_back(c);
    }
    item->causes.push_back(cause);
    node->items.push_back(item);
    s->nodes.push_back(node);
    return s;
}

}  // namespace hzn::exptest
