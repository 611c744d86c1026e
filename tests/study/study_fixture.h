/*
 * Owns one study and grows it in place, with each adding call returning the new record so that it
 * can serve as the parent for the next one. The worksheet helpers are static because they touch
 * just the parent they are given, while nodes, recommendations and scenarios go straight into the
 * study's own lists.
 */
#pragma once
// Small hand-made studies for the study core's tests.
#include "hzn/model.h"

#include <QString>
#include <memory>

namespace hzn::study::testing {

using namespace hzn::model;

// Builds a worksheet top-down: each call appends a record to its parent.
struct Sheet {
    Ptr<Study> study = std::make_shared<Study>();

    Ptr<Node> node(const QString& number = QString()) {
        auto n = std::make_shared<Node>();
        n->number = number;
        study->nodes.push_back(n);
        return n;
    }
    static Ptr<Item> item(const Ptr<Node>& n, const QString& method = "hazop", const QString& text = QString()) {
        auto i = std::make_shared<Item>();
        i->method = method;
        i->text = text;
        n->items.push_back(i);
        return i;
    }
    static Ptr<Cause> cause(const Ptr<Item>& i, const QString& text = QString()) {
        auto c = std::make_shared<Cause>();
        c->text = text;
        i->causes.push_back(c);
        return c;
    }
    static Ptr<Consequence> cons(const Ptr<Cause>& c, const QString& text = QString()) {
        auto q = std::make_shared<Consequence>();
        q->text = text;
        c->consequences.push_back(q);
        return q;
    }
    // One node, one item, one cause, one consequence; returns the consequence.
    Ptr<Consequence> row(const QString& text = QString()) {
        // The calls run from the inside out, and each row gets a node of its own, so two calls
        // give two nodes.
        return cons(cause(item(node())), text);
    }
    // The reference is stored as given, and no counter of the study is advanced.
    Ptr<Recommendation> rec(const QString& ref, const QString& text = QString()) {
        auto r = std::make_shared<Recommendation>();
        r->ref = ref;
        r->text = text;
        study->recommendations.push_back(r);
        return r;
    }
    Ptr<LopaScenario> lopa(const QString& ref = QString()) {
        auto sc = std::make_shared<LopaScenario>();
        sc->ref = ref;
        study->lopa.push_back(sc);
        return sc;
    }
    // Lets a test pass *sheet where a Study& is expected.
    Study& operator*() { return *study; }
};

}  // namespace hzn::study::testing
