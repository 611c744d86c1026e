/*
 * Builds study records bottom-up: a function for a parent record takes its ready-made children as
 * an argument, so a whole worksheet can be written as one nested expression and handed to
 * make_study. The functions return shared pointers, so a test can keep a handle on a record and
 * still change it once it sits in the tree.
 */
#pragma once
// Small hand-built studies for the edit and register tests.
#include "hzn/model.h"

#include <QString>
#include <optional>
#include <utility>

namespace edit_fixture {

using namespace hzn::model;

inline Ptr<Safeguard> sg(const QString& text, const QString& tag = {}, const QString& type = {}, bool ipl = false,
                         std::optional<double> pfd = std::nullopt) {
    auto g = std::make_shared<Safeguard>();
    g->text = text;
    g->tag = tag;
    g->type = type;
    g->claimed_ipl = ipl;
    g->pfd = pfd;
    return g;
}

inline Ptr<Consequence> cq(const QString& text, List<Safeguard> sgs = {}) {
    auto q = std::make_shared<Consequence>();
    q->text = text;
    q->safeguards = std::move(sgs);
    return q;
}

inline Ptr<Cause> cause(const QString& text, List<Consequence> qs = {}) {
    auto c = std::make_shared<Cause>();
    c->text = text;
    c->consequences = std::move(qs);
    return c;
}

inline Ptr<Item> item(const QString& text, List<Cause> cs = {}, const QString& method = "hazop") {
    auto i = std::make_shared<Item>();
    i->text = text;
    i->method = method;
    i->causes = std::move(cs);
    return i;
}

// The number stays blank by default, so a test that expects row numbers relies on positions
// instead.
inline Ptr<Node> node(List<Item> items = {}, const QString& number = {}) {
    auto n = std::make_shared<Node>();
    n->items = std::move(items);
    n->number = number;
    return n;
}

inline Ptr<Study> make_study(List<Node> nodes = {}) {
    auto s = std::make_shared<Study>();
    s->nodes = std::move(nodes);
    return s;
}

// The scenario is not attached to a study; the caller puts it into the study's lopa list.
inline Ptr<LopaScenario> scenario(const QString& ref, const QString& consequence_id = {}) {
    auto s = std::make_shared<LopaScenario>();
    s->ref = ref;
    s->consequence_id = consequence_id;
    return s;
}

}  // namespace edit_fixture
